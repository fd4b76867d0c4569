// The texts of the export dialog: the handover text after the export tidy, and its preview.
import { Handover } from "../handover.js";
import { pruneForHandover } from "../prune.js";
import { esc } from "../helpers.js";

const TO_PRUNE = { you: "user", ai: "assistant" };
const FROM_PRUNE = { user: "you", assistant: "ai" };

export function exportText(conv, opts) {
  const messages = Array.isArray(conv.messages) ? conv.messages : [];
  if (!opts?.handover || messages.length === 0) return Handover.serialize(conv);
  const talk = messages
    .filter((m) => m && Object.hasOwn(TO_PRUNE, m.role))
    .map((m) => ({ role: TO_PRUNE[m.role], content: m.text }));
  const tidy = pruneForHandover(talk, opts).map((m) => ({ role: FROM_PRUNE[m.role], text: m.content }));
  return Handover.serialize({ ...conv, messages: tidy });
}

// Escaped first (the text carries model output), then the front-matter lines and keys marked.
export function previewHtml(text) {
  return esc(text)
    .split("\n")
    .map((line) =>
      line === "---"
        ? `<span class="hofence">---</span>`
        : line.replace(/^(schema|created|model|title):/, `<span class="hokey">$1</span>:`)
    )
    .join("\n");
}
