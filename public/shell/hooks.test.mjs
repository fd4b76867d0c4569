import { test } from "node:test";
import assert from "node:assert/strict";
import * as hooks from "./hooks.js";

const NAMES = Object.keys(hooks).filter((n) => n !== "setHooks");
const all = (fn) => Object.fromEntries(NAMES.map((n) => [n, fn]));

test("hooks: one not set yet throws with its name, and an incomplete or unknown set is refused whole", () => {
  assert.throws(() => hooks.renderThread(), /hook renderThread called before the start set it/);
  const { stopQrScan, ...fewer } = all(() => "x");
  assert.throws(() => hooks.setHooks(fewer), /hook not given: stopQrScan$/);
  assert.throws(() => hooks.setHooks({ ...all(() => "x"), renderThreads: () => {} }), /not a hook: renderThreads$/);
  assert.throws(() => hooks.setHooks({ ...all(() => "x"), invoiceCheck: "not a function" }), /hook not given: invoiceCheck$/);
  assert.throws(() => hooks.invoiceCheck(), /hook invoiceCheck called before/);
});

test("hooks: each forwards its arguments and answers what the hooked function answers", async () => {
  const seen = [];
  hooks.setHooks(Object.fromEntries(NAMES.map((n) => [n, (...args) => (seen.push([n, ...args]), Promise.resolve(n))])));
  for (const n of NAMES) assert.equal(await hooks[n](1, "two"), n);
  assert.deepEqual(seen, NAMES.map((n) => [n, 1, "two"]));
});
