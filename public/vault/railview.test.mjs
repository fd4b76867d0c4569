import { test } from "node:test";
import assert from "node:assert/strict";
import { railHtml, UNAVAILABLE_TEXT, EMPTY_TEXT } from "./railview.js";

test("the rail shows only the unavailable text without a vault, the empty text without rows", () => {
  assert.equal(railHtml({ vaultOk: false, sessions: [{ id: "a", title: "T", count: 1 }] }), `<div class="empty err">${UNAVAILABLE_TEXT}</div>`);
  assert.equal(railHtml({ vaultOk: true, sessions: [] }), `<div class="empty">${EMPTY_TEXT}</div>`);
});

test("rows: escaped title and id, the count line and the current mark, in list order", () => {
  const html = railHtml({
    vaultOk: true,
    currentId: 'b"><x',
    sessions: [
      { id: "a", title: "<img src=x>", count: 3 },
      { id: 'b"><x', title: "two", count: 1 },
    ],
  });
  assert.doesNotMatch(html, /<img|"><x/);
  assert.match(html, /&lt;img src=x&gt;/);
  assert.match(html, /<span class="dia">◆<\/span> 3 msgs/);
  const rows = [...html.matchAll(/<div class="session( cur)?" data-click="openSession" data-click-pass="id" data-id="([^"]*)">/g)];
  assert.deepEqual(rows.map((m) => [m[2], !!m[1]]), [["a", false], ["b&quot;&gt;&lt;x", true]]);
  assert.equal((html.match(/title="Export"/g) || []).length, 2);
  assert.equal((html.match(/swipeact swipedel/g) || []).length, 2);
});
