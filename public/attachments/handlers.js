// The attachments' handlers for the page's handler table.
import { handlers as drop } from "./drop.js";
import { handlers as pending } from "./pending.js";

export const handlers = { ...drop, ...pending };
