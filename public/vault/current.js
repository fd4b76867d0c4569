// Switching the open conversation: the view's list follows it, a waiting attachment and a picture
// edit are dropped, and the view follows the end again.
import { state } from "../shell/state.js";
import { followEnd } from "../shell/hooks.js";
import { handlers as attachments } from "../attachments/handlers.js";

export function makeCurrent(conv) {
  if (!Array.isArray(conv.messages)) conv.messages = [];
  state.current = conv;
  state.messages = conv.messages;
  followEnd();
}

export function dropComposerExtras() {
  if (typeof attachments.clearImage === "function") attachments.clearImage();
  else state.pendingFile = null;
  state.editTarget = null;
}
