// Buying credit: handlers for the page's handler table.
import { handlers as buy } from "./buy.js";
import { handlers as pending } from "./pending.js";

export const handlers = { ...buy, ...pending };
