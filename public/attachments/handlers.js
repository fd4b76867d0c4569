// The attachments' handlers for the page's handler table.
import { handlers as drop } from "./drop.js";

export const handlers = { ...drop };
