// The page's start: the handler table from every subsystem's exports, then the start sequence.
import { createHandlerTable } from "../helpers.js";
import { handlers as shell } from "../shell/handlers.js";
import { handlers as route } from "../route/handlers.js";
import { handlers as account } from "../account/handlers.js";
import { handlers as chat } from "../chat/handlers.js";
import { handlers as money } from "../money/handlers.js";
import { handlers as vault } from "../vault/handlers.js";
import { handlers as attachments } from "../attachments/handlers.js";
import { start } from "./start.js";

const table = createHandlerTable();
for (const h of [shell, route, account, chat, money, vault, attachments]) table.register(h);
start(table);
