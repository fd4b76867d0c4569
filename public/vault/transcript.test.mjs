import { test } from "node:test";
import assert from "node:assert/strict";
import { exportText, previewHtml } from "./transcript.js";
import { Handover } from "../handover.js";
import { PRUNE_DEFAULTS } from "../prune.js";

const conv = {
  id: "x", title: "T", model: "m", created: "2025-01-02T00:00:00Z",
  messages: [
    { role: "you", text: "Could you please   explain\n\n\n\ngravity? thanks!", att: { name: "f" } },
    { role: "err", text: "boom", retry: { text: "q" } },
    { role: "ai", text: "It pulls.", model: "m" },
  ],
};

test("the export tidy keeps every turn, drops error entries and tidies text when on", () => {
  const tidy = Handover.parse(exportText(conv, { ...PRUNE_DEFAULTS, handover: true, whitespace: true, requestTrim: true }));
  assert.deepEqual(tidy.messages.map((m) => m.role), ["you", "ai"]);
  assert.doesNotMatch(tidy.messages[0].text, /please|thanks|\n\n\n/);
  const plain = exportText(conv, { ...PRUNE_DEFAULTS, handover: false });
  assert.equal(plain, Handover.serialize(conv));
  assert.doesNotMatch(plain, /boom/);
});

test("the preview escapes before it marks the front matter", () => {
  const html = previewHtml("---\ntitle: <b>x</b>\n---\n## user\n\n<img src=x onerror=alert(1)>\nmodel: y\n");
  assert.doesNotMatch(html, /<b>|<img/);
  assert.match(html, /^<span class="hofence">---<\/span>\n<span class="hokey">title<\/span>: &lt;b&gt;x&lt;\/b&gt;\n/);
  assert.match(html, /&lt;img src=x onerror=alert\(1\)&gt;/);
  assert.equal((html.match(/hokey/g) || []).length, 2);
});
