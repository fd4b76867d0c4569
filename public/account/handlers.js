// The account dialog's handlers for the page's handler table.
import { handlers as dialog } from "./dialog.js";
import { handlers as qr } from "./qr.js";

export const handlers = { ...dialog, ...qr };
