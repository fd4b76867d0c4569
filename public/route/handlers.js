// The route's handlers for the page's handler table.
import { handlers as overlay } from "./overlay.js";
import { handlers as sheet } from "./sheet.js";
import { handlers as gateways } from "./gateways.js";
import { handlers as timing } from "./timing.js";

export const handlers = { ...overlay, ...sheet, ...gateways, ...timing };
