import { test } from "node:test";
import assert from "node:assert/strict";
import { migrateOldStore, rawKeyBytes } from "./migrate.js";

const subtle = globalThis.crypto.subtle;
const RAW = new Uint8Array(32).fill(7);

async function record(id, conv, updated) {
  const key = await subtle.importKey("raw", RAW, "AES-GCM", false, ["encrypt"]);
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const ct = new Uint8Array(await subtle.encrypt({ name: "AES-GCM", iv }, key, new TextEncoder().encode(JSON.stringify(conv))));
  return { id, blob: { iv: [...iv], ct: [...ct] }, ...(updated === undefined ? {} : { updated }) };
}

// A native store, an older database and a console that record what the migration does.
function world({ records = [], key = RAW, stored = [], failSave = () => false, exists = true } = {}) {
  const w = { saved: [], lines: [], dropped: false, closed: false, keyDeleted: false, purged: false, store: new Map(stored.map((id) => [id, {}])) };
  const log = { warn: (...a) => w.lines.push(["warn", a.join(" ")]), info: (...a) => w.lines.push(["info", a.join(" ")]) };
  w.run = () =>
    migrateOldStore({
      exists: async () => exists,
      open: async () => ({
        records, key,
        deleteKey: async () => (w.keyDeleted = true),
        close: () => (w.closed = true),
        drop: async () => (w.dropped = true),
      }),
      backend: {
        vaultList: async () => [...w.store.keys()].map((id) => ({ id })),
        vaultSave: async (conv, updated) => {
          if (failSave(conv)) throw new Error("disk full");
          w.saved.push([conv.id, updated]);
          w.store.set(conv.id, conv);
        },
      },
      purge: async () => (w.purged = true),
      subtle,
      log,
    });
  return w;
}

test("keys: 32 raw bytes as a byte array or buffer, anything else is no key", () => {
  assert.ok(rawKeyBytes(new Uint8Array(32)));
  assert.ok(rawKeyBytes(new ArrayBuffer(32)));
  for (const v of [new Uint8Array(16), [...new Uint8Array(32)], "k".repeat(32), null, undefined]) assert.equal(rawKeyBytes(v), null);
});

test("readable records move with their time, known and mismatched ones do not, then the store goes", async () => {
  const w = world({
    stored: ["known"],
    records: [
      await record("a", { id: "a", title: "A" }, 1000),
      await record("b", { id: "b" }),
      await record("known", { id: "known", title: "old copy" }),
      await record("other", { id: "not-other" }),
      { id: "broken", blob: { iv: [1], ct: [2] } },
      null,
      { blob: {} },
    ],
  });
  await w.run();
  assert.deepEqual(w.saved, [["a", 1000], ["b", undefined]]);
  assert.deepEqual(w.lines, [["info", "[vault] moved 2 chat(s) from IndexedDB into the native vault (2 unreadable skipped)"]]);
  assert.deepEqual([w.keyDeleted, w.closed, w.dropped, w.purged], [true, true, true, true]);
});

test("one failed save keeps the older store for the next start", async () => {
  const w = world({ records: [await record("a", { id: "a" }), await record("b", { id: "b" })], failSave: (c) => c.id === "b" });
  await w.run();
  assert.deepEqual(w.saved, [["a", undefined]]);
  assert.equal(w.lines[0][0], "warn");
  assert.match(w.lines[0][1], /^\[vault\] could not move chat b Error: disk full/);
  assert.deepEqual(w.lines[1], ["warn", "[vault] migration incomplete (1 failed, 0 unverified) — IndexedDB kept, retrying next start"]);
  assert.deepEqual([w.keyDeleted, w.closed, w.dropped, w.purged], [false, true, false, false]);
  // The next start moves what is left and skips what already moved.
  const again = world({ records: [await record("a", { id: "a" }), await record("b", { id: "b" })], stored: ["a"] });
  await again.run();
  assert.deepEqual(again.saved, [["b", undefined]]);
  assert.equal(again.dropped, true);
});

test("records without a usable key are dropped with a warning; a fresh install does nothing", async () => {
  const w = world({ records: [await record("a", { id: "a" })], key: new Uint8Array(16) });
  await w.run();
  assert.deepEqual(w.saved, []);
  assert.deepEqual(w.lines, [["warn", "[vault] IndexedDB has chats but no key — they were unreadable before too; dropping the store"]]);
  assert.deepEqual([w.dropped, w.purged], [true, true]);
  const fresh = world({ exists: false });
  await fresh.run();
  assert.deepEqual([fresh.closed, fresh.dropped, fresh.purged, fresh.lines.length], [false, false, false, 0]);
});

test("a failing native listing ends the move with its error and keeps the store", async () => {
  const w = world({ records: [await record("a", { id: "a" })] });
  const run = migrateOldStore({
    exists: async () => true,
    open: async () => ({ records: [await record("a", { id: "a" })], key: RAW, deleteKey: async () => {}, close: () => (w.closed = true), drop: async () => (w.dropped = true) }),
    backend: { vaultList: async () => Promise.reject("keychain error: locked"), vaultSave: async () => {} },
    purge: async () => (w.purged = true),
    subtle,
    log: { warn() {}, info() {} },
  });
  await assert.rejects(run, (e) => e === "keychain error: locked");
  assert.deepEqual([w.closed, w.dropped, w.purged], [true, false, false]);
});
