// The page's conversation object and the pure rules around it: titles, the end-of-session tail,
// the transcript's file name, imported conversations and the model a reopened one asks for.

export const PRUNE_KEEP = 6;
const TITLE_CHARS = 40;
const NAME_CHARS = 40;

const chars = (s, n) => Array.from(String(s ?? "")).slice(0, n).join("");
const isTalk = (m) => !!m && (m.role === "you" || m.role === "ai");

// An answer still on its way as it is stored, whichever save stores it: a failed turn with Retry
// of the question before it, which is what the user finds when the program or the page ends before
// the answer arrives. A question is never stored as still uploading.
export const INTERRUPTED_TEXT =
  "interrupted — the answer had not arrived when the program closed; Retry asks again (a paid turn is not billed twice)";
export function storedMessages(messages) {
  if (!Array.isArray(messages)) return messages;
  let question = "";
  return messages.map((m) => {
    if (!m || typeof m !== "object") return m;
    if (m.role === "you") {
      question = typeof m.text === "string" ? m.text : "";
      if (!m.uploading) return m;
      const { uploading, ...rest } = m;
      return rest;
    }
    return m.role === "ai" && m.streaming ? { role: "err", text: INTERRUPTED_TEXT, retry: { text: question } } : m;
  });
}

// A conversation as it is stored and as it opens (one stored before this rule keeps no live answer).
export const storedForm = (conv) =>
  conv && typeof conv === "object" && Array.isArray(conv.messages) ? { ...conv, messages: storedMessages(conv.messages) } : conv;

export function newConversation({ id, model, now = new Date() }) {
  return { id, title: "", model: model ?? null, created: now.toISOString(), messages: [] };
}

// The first 40 characters of the first prompt; "untitled" when that is empty.
export function titleFrom(prompt) {
  return chars(prompt, TITLE_CHARS) || "untitled";
}

export const talkCount = (messages) => (Array.isArray(messages) ? messages.filter(isTalk).length : 0);


const hasPictures = (m) => !!m && m.role === "ai" && Array.isArray(m.images) && m.images.length > 0;

// The entries a conversation keeps when it ends: its last six, and before them every answer with
// pictures together with its question. The transcript is text only, so a picture is kept here.
export function keepTail(messages) {
  if (!Array.isArray(messages)) return [];
  const from = Math.max(0, messages.length - PRUNE_KEEP);
  const kept = new Set();
  for (let i = 0; i < from; i++) {
    if (!hasPictures(messages[i])) continue;
    kept.add(i);
    if (messages[i - 1]?.role === "you") kept.add(i - 1);
  }
  return [...messages.slice(0, from).filter((_, i) => kept.has(i)), ...messages.slice(from)];
}

// Long enough to be exported and trimmed when it ends, and the trim would drop an entry (a
// conversation trimmed before, with only its pictures' turns before the tail, is not exported again).
export const endsWithExport = (conv) =>
  !!conv && talkCount(conv.messages) > PRUNE_KEEP && keepTail(conv.messages).length < conv.messages.length;

// The answers with pictures that keepTail keeps before the last six entries.
export const earlierPictures = (messages) =>
  Array.isArray(messages) ? messages.slice(0, Math.max(0, messages.length - PRUNE_KEEP)).filter(hasPictures).length : 0;

// The full transcript: the question and answer entries only.
export function transcriptOf(conv) {
  const messages = Array.isArray(conv.messages) ? conv.messages.filter(isTalk) : [];
  return { id: conv.id, title: conv.title, model: conv.model, created: conv.created, messages };
}

// Letters and digits only, so no part of a stored or imported text can shape a path.
const clean = (s) => String(s ?? "").replace(/[^A-Za-z0-9]+/g, "-").replace(/^-+|-+$/g, "");

export function sessionFilename(conv, now = new Date()) {
  const title = chars(clean(conv?.title || "chat"), NAME_CHARS) || "chat";
  const created = typeof conv?.created === "string" ? conv.created : "";
  const date = clean(created.slice(0, 10)) || now.toISOString().slice(0, 10);
  return `${title}-${date}.md`;
}

// A parsed handover file as a new conversation, or null when it holds no message.
export function importedConversation(parsed, { id, model, now = new Date() }) {
  const messages = Array.isArray(parsed?.messages) ? parsed.messages : [];
  if (messages.length === 0) return null;
  return {
    id,
    title: parsed.title || chars(messages[0].text, TITLE_CHARS) || "imported",
    model: parsed.model || model || null,
    created: parsed.created || now.toISOString(),
    messages,
  };
}

// The catalogue entry a reopened conversation should use: the latest answer's model that is
// still offered, else the conversation's own model when offered; null when neither is.
export function modelToOpen(conv, models) {
  const offered = (id) => (typeof id === "string" ? models.find((e) => e.model === id) || null : null);
  const messages = Array.isArray(conv?.messages) ? conv.messages : [];
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (m && m.role === "ai") {
      const e = offered(m.model);
      if (e) return e;
    }
  }
  return offered(conv?.model);
}

// The status line after a long conversation was left: where its full transcript went.
// A conversation deleted meanwhile keeps nothing, so the line names only the download.
// `pictures`: the earlier answers with pictures the conversation keeps beside its last entries.
export const transcriptSavedText = (name, { deleted = false, pictures = 0 } = {}) =>
  deleted
    ? `full transcript saved to your downloads as ${name}`
    : `full transcript saved to your downloads as ${name} — this conversation keeps its last ${PRUNE_KEEP} entries` +
      (pictures > 0
        ? ` and the ${pictures === 1 ? "earlier answer" : `${pictures} earlier answers`} with pictures (the transcript is text only)`
        : "");
