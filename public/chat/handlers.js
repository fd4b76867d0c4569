// The chat's handlers for the page's handler table.
import { handlers as view } from "./view.js";
import { handlers as composer } from "./composer.js";

export const handlers = { ...view, ...composer };
