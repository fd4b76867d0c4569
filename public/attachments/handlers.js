// The attachments' handlers for the page's handler table.
import { handlers as drop } from "./drop.js";
import { handlers as pending } from "./pending.js";
import { handlers as intake } from "./intake.js";
import { handlers as chip } from "./chip.js";
import { handlers as guard } from "./guardmodal.js";

export const handlers = { ...drop, ...pending, ...intake, ...chip, ...guard };
