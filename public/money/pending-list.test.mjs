import { test } from "node:test";
import assert from "node:assert/strict";
import { hasInvoiceId, isLive, liveOnly, coinOf, isCardInv, cardCheckoutOf, mergeLegacy, parseLegacy, pendingHtml, withAdded } from "./pending-list.js";

const inv = (id, expiresAt, extra = {}) => ({ invoiceId: id, expiresAt, amountUsd: 5, amountCorvl: 500000, options: [{ method: "NYM" }], ...extra });

test("liveness: only entries whose expiry lies ahead; none without one", () => {
  assert.deepEqual(liveOnly([inv("a", 2000), inv("b", 500), { invoiceId: "c" }, null, inv("d", "3000")], 1000).map((i) => i.invoiceId), ["a"]);
  assert.deepEqual(liveOnly({ not: "a list" }, 0), []);
  assert.equal(isLive(inv("a", 1000), 1000), false);
});

test("an invoice id that is not a text is no invoice: refused, never stored or polled", () => {
  for (const id of [7, null, undefined, "", { id: "a" }, ["a"], true]) {
    assert.equal(hasInvoiceId(inv(id, 9000)), false, String(id));
    assert.deepEqual(liveOnly([inv(id, 9000)], 0), [], String(id));
  }
  assert.equal(hasInvoiceId(inv("a", 9000)), true);
  assert.equal(hasInvoiceId(null), false);
});

test("coin, card and checkout of an entry", () => {
  const cases = [
    [{ options: [{ method: "card" }] }, "Card", true],
    [{ options: [{ method: "Card" }] }, "Bitcoin", false],
    [{ options: [{ method: "nym" }] }, "NYM", false],
    [{ options: [{ method: "BTC" }] }, "Bitcoin", false],
    [{ options: [] }, "Bitcoin", false],
    [{}, "Bitcoin", false],
  ];
  for (const [e, coin, card] of cases) {
    assert.equal(coinOf(e), coin, JSON.stringify(e));
    assert.equal(isCardInv(e), card, JSON.stringify(e));
  }
  const good = "https://pay.mollie.com/checkout/x";
  const d = "mollie.com";
  assert.equal(cardCheckoutOf({ checkout: good, options: [{ checkout: "https://evil.example/" }] }, d), good);
  assert.equal(cardCheckoutOf({ checkout: "", options: [{ method: "card", checkout: good }] }, d), good);
  assert.equal(cardCheckoutOf({ checkout: "https://mollie.com.evil.example/", options: [] }, d), "#");
  assert.equal(cardCheckoutOf({ options: [{ checkout: "javascript:alert(1)" }] }, d), "#");
  assert.equal(cardCheckoutOf({}, d), "#");
  // Another build's domain: its links pass, the default's do not.
  assert.equal(cardCheckoutOf({ checkout: "https://www.pay.example.org/c/1" }, "pay.example.org"), "https://www.pay.example.org/c/1");
  assert.equal(cardCheckoutOf({ checkout: good }, "pay.example.org"), "#");
});

test("the older list: unreadable counts empty, known ids are not imported twice", () => {
  assert.deepEqual(parseLegacy("{not json", 0), []);
  assert.deepEqual(parseLegacy('{"a":1}', 0), []);
  assert.deepEqual(parseLegacy(JSON.stringify([inv("x", 10), inv("y", 5000)]), 1000).map((i) => i.invoiceId), ["y"]);
  const stored = [inv("a", 9000, { amountUsd: 10 })];
  const merged = mergeLegacy(stored, [inv("a", 9000, { amountUsd: 99 }), inv("b", 8000)]);
  assert.deepEqual(merged.map((i) => [i.invoiceId, i.amountUsd]), [["a", 10], ["b", 5]]);
  assert.deepEqual(withAdded(merged, inv("a", 1)).map((i) => i.invoiceId), ["b", "a"]);
});

test("rows: soonest expiry first, escaped, amounts as numbers", () => {
  const now = 0;
  const html = pendingHtml([inv("late", 605000), inv('x"><img src=x onerror=1>', 61000, { amountUsd: "abc", amountCorvl: null })], now);
  const ids = [...html.matchAll(/class="pendrow"[^>]*data-id="([^"]*)"/g)].map((m) => m[1]);
  assert.deepEqual(ids, ["x&quot;&gt;&lt;img src=x onerror=1&gt;", "late"]);
  assert.doesNotMatch(html, /<img/);
  assert.match(html, /\$0\.00 · 0 CORVL/);
  assert.match(html, /in 1:01/);
  assert.match(html, /^<div class="grp">Pending payments<\/div>/);
  assert.equal(pendingHtml([], now), "");
});
