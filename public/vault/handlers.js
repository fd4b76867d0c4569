// The conversation rail's handlers for the page's handler table.
import { handlers as rail } from "./rail.js";
import { handlers as exporting } from "./export.js";
import { handlers as importing } from "./import.js";

export const handlers = { ...rail, ...exporting, ...importing };
