import { test } from "node:test";
import assert from "node:assert/strict";
import { qrImageSrc } from "../helpers.js";
import { tierTiles, continueButton, fmtCountdown, expiryText, usdText, watchView, watchAge, isLightning } from "./offer.js";

test("tiles: credit labels, the card minimum, testnet and server junk", () => {
  const tiles = tierTiles({ tiers: [5, 10, 20, 50], testnet: false, method: "nyx", minUsd: 10, selected: 10 });
  assert.deepEqual(tiles.map((t) => [t.dollars, t.credit, t.greyed, t.selected]), [
    [5, "500k", false, false], [10, "1.0M", false, true], [20, "2.0M", false, false], [50, "5.0M", false, false],
  ]);
  const card = tierTiles({ tiers: [5, 10], testnet: false, method: "card", minUsd: 10, selected: null });
  assert.deepEqual(card.map((t) => [t.credit, t.greyed]), [["coins only", true], ["1.0M", false]]);
  const test = tierTiles({ tiers: [5, 10], testnet: true, method: "card", minUsd: 10, selected: 1 });
  assert.deepEqual(test.map((t) => [t.dollars, t.credit, t.greyed, t.selected]), [[1, "100k", false, true]]);
  const junk = tierTiles({ tiers: ["<b>", 7.9, -3, "12"], testnet: false, method: "nyx", minUsd: 10, selected: null });
  assert.deepEqual(junk.map((t) => t.dollars), [0, 7, 0, 12]);
});

test("Continue label per state", () => {
  const cases = [
    [{ selected: null, testnet: false, method: "nyx" }, "Pick an amount above", false],
    [{ selected: 1, testnet: true, method: "nyx" }, "Continue — raise the $1 testnet invoice →", true],
    [{ selected: 20, testnet: false, method: "card" }, "Continue — $20 by card ↗", true],
    [{ selected: 5, testnet: false, method: "nyx" }, "Continue — $5 with NYM →", true],
    [{ selected: 10, testnet: false, method: "btc" }, "Continue — $10 with Bitcoin →", true],
  ];
  for (const [st, label, enabled] of cases) assert.deepEqual(continueButton(st), { label, enabled }, JSON.stringify(st));
});

test("countdown and amounts", () => {
  const cases = [[845000, "in 14:05"], [845999, "in 14:05"], [1000, "in 0:01"], [7200000, "in 120:00"], [0, "expired"], [-5, "expired"], [NaN, "expired"]];
  for (const [ms, text] of cases) assert.equal(fmtCountdown(ms), text, String(ms));
  assert.equal(usdText("abc"), "$0.00");
  assert.equal(usdText(undefined), "$0.00");
  assert.equal(usdText("5"), "$5.00");
  assert.equal(usdText(Infinity), "$0.00");
});

test("an invoice's countdown: only a number is an expiry", () => {
  // An object whose toString is no function makes a plain subtraction throw.
  const hostile = { toString: 0, valueOf: 0 };
  const cases = [[846000, "in 14:05"], ["846000", "in 14:05"], [hostile, "expired"], [null, "expired"], [[846000], "expired"]];
  for (const [expiresAt, text] of cases) assert.equal(expiryText({ invoiceId: "inv_1", expiresAt }, 1000), text, JSON.stringify(expiresAt));
  assert.equal(expiryText(null, 0), "expired");
});

test("QR codes become image sources, never markup", () => {
  const src = qrImageSrc('<svg onload="alert(1)"><path d="M0 0"/></svg>');
  assert.match(src, /^data:image\/svg\+xml;charset=utf-8,/);
  assert.doesNotMatch(src, /[<>"]/);
  assert.equal(qrImageSrc(""), "");
  assert.equal(qrImageSrc({}), "");
});

test("chain watch: connecting, live with an age that counts up, offline", () => {
  assert.equal(watchView(null, 0).text, "connecting to the Nyx chain…");
  const live = watchView({ connected: true, mode: "polling", height: 5000012, lastBlockAgoMs: 4000 }, 1000);
  assert.equal(live.look, "live");
  assert.equal(live.head, "Live · polling the Nyx chain · block #5000012 · ");
  assert.equal(watchAge(live.report, 1000), "last poll 4s ago");
  assert.equal(watchAge(live.report, 2000), "last poll 5s ago");
  const bare = watchView({ connected: true }, 0);
  assert.equal(bare.head, "Live · watching the Nyx chain · block #? · ");
  assert.equal(watchAge(bare.report, 0), "last poll 0s ago");
  const off = watchView({ connected: false }, 0);
  assert.equal(off.look, "warn");
  assert.equal(off.text, "Chain watch offline — reconnecting… (payment still safe, it settles on reconnect)");
  assert.deepEqual(["BTC-LN", "lightning", "LN", "BTC", "NYM"].map(isLightning), [true, true, true, false, false]);
});
