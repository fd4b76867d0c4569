// The conversation rail's handlers for the page's handler table.
import { handlers as rail } from "./rail.js";

export const handlers = { ...rail };
