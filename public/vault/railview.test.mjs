import { test } from "node:test";
import assert from "node:assert/strict";
import { railHtml, placeSummary, lockedOut, UNAVAILABLE_TEXT, LOCKED_TEXT, EMPTY_TEXT } from "./railview.js";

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

test("a saved summary leaves its old place and goes before the first entry that is not newer", () => {
  const list = [
    { id: "a", updated: 50 },
    { id: "b", updated: 40 },
    { id: "c", updated: 30 },
  ];
  const cases = [
    ["a new conversation, newest", { id: "n", updated: 60 }, -1, 0, ["n", "a", "b", "c"]],
    ["the last row saved now", { id: "c", updated: 60 }, 2, 0, ["c", "a", "b"]],
    ["the top row saved again", { id: "a", updated: 70 }, 0, 0, ["a", "b", "c"]],
    ["a tie goes first", { id: "c", updated: 40 }, 2, 1, ["a", "c", "b"]],
    ["a time older than all", { id: "a", updated: 10 }, 0, 2, ["b", "c", "a"]],
  ];
  for (const [what, summary, from, to, ids] of cases) {
    const placed = placeSummary(list, summary);
    assert.deepEqual([placed.from, placed.to, placed.sessions.map((s) => s.id)], [from, to, ids], what);
    assert.equal(placed.sessions[to], summary, what);
  }
  assert.deepEqual(list.map((s) => s.id), ["a", "b", "c"], "the list itself is not changed");
  assert.deepEqual(placeSummary(undefined, { id: "x", updated: 1 }), { sessions: [{ id: "x", updated: 1 }], from: -1, to: 0 });
});

test("a locked keyring is named in the rail; any other cause keeps the unavailable text", () => {
  const cases = [
    ["keychain error: the keyring holding the entry is locked", true],
    ["keychain error: the default keyring is locked", true],
    ["keychain error: the Secret Service is not available", false],
    ["the keyring is locked", false],
    [undefined, false],
  ];
  for (const [text, locked] of cases) {
    assert.equal(lockedOut(text), locked, String(text));
    assert.equal(railHtml({ vaultOk: false, locked: lockedOut(text), sessions: [] }), `<div class="empty err">${locked ? `${LOCKED_TEXT} Chat still works.` : UNAVAILABLE_TEXT}</div>`, String(text));
  }
  // With the account's key locked too, the rail does not say chat works.
  assert.equal(
    railHtml({ vaultOk: false, locked: true, chatWorks: false, sessions: [] }),
    `<div class="empty err">${LOCKED_TEXT} Sending waits for it too: your account's key is in the same keyring.</div>`,
  );
  assert.equal(railHtml({ vaultOk: true, locked: true, sessions: [] }), `<div class="empty">${EMPTY_TEXT}</div>`, "an open vault lists");
});
