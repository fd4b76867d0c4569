import { test } from "node:test";
import assert from "node:assert/strict";
import { coerceCard, coerceState, firstChars, keptWallet } from "./coerce.js";

test("card offer: minimum floored, at least 1, 10 when unusable; enabled only when true; object methods", () => {
  const cases = [
    [{ minUsd: "abc" }, 10],
    [{ minUsd: 0.5 }, 1],
    [{ minUsd: 25.9 }, 25],
    [{ minUsd: 0 }, 10],
    [{ minUsd: -3 }, 1],
    [{}, 10],
    [{ minUsd: "12" }, 12],
  ];
  for (const [card, min] of cases) assert.equal(coerceCard(card).minUsd, min, JSON.stringify(card));
  assert.equal(coerceCard({ enabled: "true" }).enabled, false);
  assert.equal(coerceCard({ enabled: true }).enabled, true);
  assert.deepEqual(coerceCard({ methods: [{ id: "card" }, "x", null, [1], 3] }).methods, [{ id: "card" }]);
  assert.deepEqual(coerceCard("text"), { enabled: false, minUsd: 10, methods: [] });
  assert.deepEqual(coerceCard([1, 2]), { enabled: false, minUsd: 10, methods: [] });
});

test("testnet only when exactly true; the faucet link only then and only https with a host", () => {
  const faucet = (testnet, faucetUrl) => coerceState({ testnet, faucetUrl }).faucetUrl;
  assert.equal(faucet("true", "https://faucet.example"), null);
  assert.equal(coerceState({ testnet: "true" }).serverTestnet, false);
  assert.equal(faucet(true, "https://faucet.example/x"), "https://faucet.example/x");
  assert.equal(faucet(true, "http://faucet.example"), null);
  assert.equal(faucet(true, "https://"), null);
  assert.equal(faucet(true, "https:///path"), null);
  assert.equal(faucet(true, "javascript:alert(1)"), null);
  assert.equal(coerceState({ testnet: false }).testnetBuy, false);
  assert.equal("testnetBuy" in coerceState({ testnet: true }), false);
});

test("an empty or missing catalogue keeps the previous one; other values coerced", () => {
  const prev = { models: [{ model: "a" }], tiers: [5] };
  assert.deepEqual(coerceState({ models: [] }, prev).models, prev.models);
  assert.equal(coerceState({ models: [] }, prev).catalogueArrived, false);
  assert.deepEqual(coerceState({}, prev).tiers, [5]);
  const fresh = coerceState({ models: [{ model: "b" }], storefront: "usd", fakePayments: 0, devBuild: "yes", balance: "x" }, prev);
  assert.deepEqual(fresh.models, [{ model: "b" }]);
  assert.equal(fresh.catalogueArrived, true);
  assert.equal(fresh.storefront, null);
  assert.equal(fresh.fakePayments, true);
  assert.equal(coerceState({ fakePayments: false }).fakePayments, false);
  assert.equal(fresh.devBuild, false);
  assert.equal(fresh.balance, 0);
  assert.equal(coerceState({ storefront: "USD" }).storefront, "USD");
  assert.deepEqual(coerceState({ serverAlternates: ["a", 3, null, "b"] }).serverAlternates, ["a", "b"]);
  assert.equal(coerceState({ server: "" }).server, null);
});

test("version texts cut by characters, not bytes", () => {
  assert.equal(firstChars("é".repeat(40), 32), "é".repeat(32));
  assert.equal(firstChars(null, 32), "");
  assert.equal(firstChars(undefined, 32), "");
});

// Valid JSON whose objects make String() and Number() throw.
const HOSTILE = JSON.parse('{"toString": 0, "valueOf": 0}');

test("a state reply with objects where numbers and texts belong: read by type, nothing throws", () => {
  const reply = {
    card: { enabled: true, minUsd: { toString: 0 }, methods: [{ label: HOSTILE, id: "ideal" }, { label: HOSTILE }] },
    balance: HOSTILE,
    held: { valueOf: 0 },
    tiers: [5, HOSTILE, "10", 20],
    serverVersion: HOSTILE,
    models: [null, "demo", [1], { model: HOSTILE }, { model: "" }, { name: "no id" }, { model: "good", vendor: HOSTILE }],
  };
  const c = coerceState(reply);
  assert.deepEqual(
    { card: c.cardInfo.minUsd, balance: c.balance, held: c.held, tiers: c.tiers, models: c.models.map((m) => m.model) },
    { card: 10, balance: 0, held: 0, tiers: [5, 20], models: ["good"] }
  );
  assert.equal(c.catalogueArrived, true);
  assert.equal(firstChars(reply.serverVersion, 32), "");
  assert.equal(firstChars(12345, 3), "123");
  // A catalogue of nothing usable keeps the one before it.
  assert.deepEqual(coerceState({ models: [null, { model: 5 }] }, { models: [{ model: "kept" }] }).models, [{ model: "kept" }]);
});

test("a locked keyring only when the reply says exactly true", () => {
  const table = [[{ locked: true }, true], [{ locked: "true" }, false], [{ locked: 1 }, false], [{}, false], [null, false]];
  for (const [reply, want] of table) assert.equal(coerceState(reply).locked, want, JSON.stringify(reply));
});

test("the state's note of kept wallet copies: paths as text, none when it names nothing usable", () => {
  assert.deepEqual(keptWallet({ kept: ["/a/wallet.corrupt.2.json", 7, "", "/a/wallet.corrupt.1.json"] }), ["/a/wallet.corrupt.2.json", "/a/wallet.corrupt.1.json"]);
  for (const note of [undefined, null, {}, { kept: [] }, { kept: "/a/wallet.corrupt.1.json" }, { keptAs: "/a/wallet.corrupt.1.json" }, { kept: [3] }])
    assert.equal(keptWallet(note), null, JSON.stringify(note));
  assert.deepEqual(coerceState({ walletUnreadable: { kept: ["/a/wallet.corrupt.1.json"] } }).walletKept, ["/a/wallet.corrupt.1.json"]);
});
