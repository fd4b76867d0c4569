import { test } from "node:test";
import assert from "node:assert/strict";
import {
  PRUNE_KEEP, titleFrom, endsWithExport, keepTail, transcriptOf, sessionFilename, importedConversation, modelToOpen,
  storedMessages, INTERRUPTED_TEXT, earlierPictures, transcriptSavedText,
} from "./conversation.js";

const NOW = new Date("2026-03-04T05:06:07Z");
const entries = (n) => Array.from({ length: n }, (_, i) => ({ role: i % 2 ? "ai" : "you", text: `t${i}` }));

test("titles: the first 40 characters of the first prompt, untitled when empty", () => {
  assert.equal(titleFrom("x".repeat(50)), "x".repeat(40));
  assert.equal(titleFrom("😀".repeat(41)), "😀".repeat(40));
  assert.equal(titleFrom(""), "untitled");
  assert.equal(titleFrom(undefined), "untitled");
});

test("a conversation is exported when it ends only with more than six questions and answers", () => {
  assert.equal(PRUNE_KEEP, 6);
  assert.equal(endsWithExport({ messages: entries(6) }), false);
  assert.equal(endsWithExport({ messages: [...entries(6), { role: "err", text: "x" }, { role: "err", text: "y" }] }), false);
  assert.equal(endsWithExport({ messages: entries(7) }), true);
  assert.equal(endsWithExport(null), false);
  // The tail counts every entry, error entries included.
  const msgs = [...entries(7), { role: "err", text: "e", retry: { text: "q" } }];
  assert.deepEqual(keepTail(msgs), msgs.slice(2));
});

test("the transcript holds the question and answer entries only", () => {
  const conv = { id: "a", title: "T", model: "m", created: "c", extra: 1, messages: [...entries(2), { role: "err", text: "boom" }] };
  assert.deepEqual(transcriptOf(conv), { id: "a", title: "T", model: "m", created: "c", messages: entries(2) });
});

test("transcript file names: letters and digits only, in title and date alike", () => {
  const cases = [
    [{ title: "Hello, world!", created: "2025-01-02T03:04:05Z" }, "Hello-world-2025-01-02.md"],
    [{ title: "?!…", created: "2025-01-02T03:04:05Z" }, "chat-2025-01-02.md"],
    [{ title: "", created: "2025-01-02" }, "chat-2025-01-02.md"],
    [{ title: "a".repeat(60), created: "2025-01-02" }, `${"a".repeat(40)}-2025-01-02.md`],
    [{ title: "Grüße aus Köln" }, "Gr-e-aus-K-ln-2026-03-04.md"],
    [{ title: "x", created: "../../etc/passwd" }, "x-etc.md"],
    [{ title: "x", created: "../../" }, "x-2026-03-04.md"],
    [{ title: "../../x/", created: 5 }, "x-2026-03-04.md"],
  ];
  for (const [conv, name] of cases) assert.equal(sessionFilename(conv, NOW), name, JSON.stringify(conv));
});

test("an imported file becomes a new conversation with the file's or the current values", () => {
  const msgs = [{ role: "you", text: "q".repeat(45) }, { role: "ai", text: "a" }];
  assert.deepEqual(importedConversation({ title: "T", model: "m", created: "c", messages: msgs }, { id: "i", model: "cur", now: NOW }), {
    id: "i", title: "T", model: "m", created: "c", messages: msgs,
  });
  assert.deepEqual(importedConversation({ messages: msgs }, { id: "i", model: "cur", now: NOW }), {
    id: "i", title: "q".repeat(40), model: "cur", created: NOW.toISOString(), messages: msgs,
  });
  assert.equal(importedConversation({ messages: [{ role: "ai", text: "" }] }, { id: "i", model: null, now: NOW }).title, "imported");
  assert.equal(importedConversation({ title: "T", messages: [] }, { id: "i", model: "cur" }), null);
});

test("a reopened conversation asks for its latest answer's model that is still offered", () => {
  const models = [{ model: "a" }, { model: "b" }];
  const conv = (model, ...answers) => ({ model, messages: answers.map((m) => ({ role: "ai", model: m })) });
  assert.equal(modelToOpen(conv("a", "b", "gone"), models).model, "b");
  assert.equal(modelToOpen(conv("a", "gone"), models).model, "a");
  assert.equal(modelToOpen(conv("gone", "gone"), models), null);
  assert.equal(modelToOpen({ model: "b", messages: [{ role: "you", model: "a" }] }, models).model, "b");
});

test("as stored, every answer still on its way stands as a failed turn with Retry of its question", () => {
  const standIn = (text) => ({ role: "err", text: INTERRUPTED_TEXT, retry: { text } });
  const earlier = { role: "ai", text: "hi" };
  const you = { role: "you", text: "Hello" };
  const streaming = { role: "ai", text: "half an ans", streaming: true };
  const dismissed = { role: "ai", text: "", notSent: true, dismissed: true };
  const uploading = { role: "you", text: "with a file", att: { name: "a.txt" }, uploading: { pct: 40, kbps: 0, name: "a.txt" } };
  const cases = [
    ["the question's own store before the send", [earlier, you, streaming], [earlier, you, standIn("Hello")]],
    ["a dismissed turn's later save, the next turn on its way", [you, dismissed, { role: "you", text: "Next" }, streaming],
      [you, dismissed, { role: "you", text: "Next" }, standIn("Next")]],
    ["a question whose file is still going up", [uploading, { role: "ai", text: "", streaming: true }],
      [{ role: "you", text: "with a file", att: { name: "a.txt" } }, standIn("with a file")]],
    ["nothing on its way", [you, earlier], [you, earlier]],
  ];
  for (const [what, list, want] of cases) {
    const copy = structuredClone(list);
    assert.deepEqual(storedMessages(list), want, what);
    assert.deepEqual(list, copy, `${what}: the thread itself is untouched`);
  }
});

test("the end-of-session tail keeps every earlier answer with pictures, with its question", () => {
  const pic = (tag) => ({ role: "ai", text: "", images: [{ mimeType: "image/png", data: tag }] });
  const q = (t) => ({ role: "you", text: t });
  const a = (t) => ({ role: "ai", text: t });
  const cases = [
    { name: "no pictures", messages: entries(10), kept: [4, 5, 6, 7, 8, 9], pictures: 0 },
    { name: "a picture turn early", messages: [q("draw"), pic("p0"), ...entries(8)], kept: [0, 1, 4, 5, 6, 7, 8, 9], pictures: 1 },
    { name: "a picture after an error, no question before it", messages: [{ role: "err", text: "e" }, pic("p1"), ...entries(8)], kept: [1, 4, 5, 6, 7, 8, 9], pictures: 1 },
    { name: "pictures in the tail count once", messages: [q("a"), pic("p2"), q("b"), a("x"), ...entries(4), q("c"), pic("p3")], kept: [0, 1, 4, 5, 6, 7, 8, 9], pictures: 1 },
    { name: "an answer with an empty picture list is text", messages: [q("a"), { role: "ai", text: "t", images: [] }, ...entries(8)], kept: [4, 5, 6, 7, 8, 9], pictures: 0 },
  ];
  for (const c of cases) {
    assert.deepEqual(keepTail(c.messages), c.kept.map((i) => c.messages[i]), c.name);
    assert.equal(earlierPictures(c.messages), c.pictures, c.name);
  }
  assert.equal(
    transcriptSavedText("T.md", { pictures: 2 }),
    "full transcript saved to your downloads as T.md — this conversation keeps its last 6 entries and the 2 earlier answers with pictures (the transcript is text only)",
  );
  assert.equal(
    transcriptSavedText("T.md", { pictures: 1 }),
    "full transcript saved to your downloads as T.md — this conversation keeps its last 6 entries and the earlier answer with pictures (the transcript is text only)",
  );
  assert.equal(transcriptSavedText("T.md"), "full transcript saved to your downloads as T.md — this conversation keeps its last 6 entries");
  // Once trimmed, leaving it again exports nothing until a new entry would be dropped.
  const trimmed = keepTail(cases[1].messages);
  assert.equal(endsWithExport({ messages: cases[1].messages }), true);
  assert.equal(endsWithExport({ messages: trimmed }), false);
  assert.equal(endsWithExport({ messages: [...trimmed, q("d"), a("y")] }), true);
});
