// Buying credit: handlers for the page's handler table.
import { handlers as buy } from "./buy.js";

export const handlers = { ...buy };
