// The chat's handlers for the page's handler table.
import { handlers as view } from "./view.js";
import { handlers as composer } from "./composer.js";
import { handlers as picker } from "./picker.js";
import { handlers as terms } from "./termsgate.js";
import { handlers as actions } from "./actions.js";
import "./send.js";

export const handlers = { ...view, ...composer, ...picker, ...terms, ...actions };
