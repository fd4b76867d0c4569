// The shell's handlers for the page's handler table.
import { handlers as drawer } from "./drawer.js";
import { handlers as settings } from "./settings.js";
import { handlers as tutorial } from "./tutorial.js";
import { handlers as links } from "./links.js";

export const handlers = { ...drawer, ...settings, ...tutorial, ...links };
