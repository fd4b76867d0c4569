// The account dialog's handlers for the page's handler table.
import { handlers as dialog } from "./dialog.js";
import { handlers as qr } from "./qr.js";
import { handlers as credit } from "./credit.js";
import { handlers as move } from "./move.js";

export const handlers = { ...dialog, ...qr, ...credit, ...move };
