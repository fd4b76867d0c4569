// The scan's publishing rules: the time limit, a removal or a newer file in between, a failing scan.
import { test } from "node:test";
import assert from "node:assert/strict";

import { runScan } from "./scanrun.js";

const CLEAN = { findings: [], chars: 5, ok: true, engine: "text" };

function page() {
  const state = { scanGen: 0, scanning: false, pendingFile: null };
  const seen = { renders: 0, sends: [] };
  const io = {
    state,
    render: () => seen.renders++,
    sendButton: () => seen.sends.push(state.scanning),
    opener: (kind) => kind,
  };
  return { state, seen, io };
}
// A scan the test finishes by hand.
function held() {
  let finish;
  const done = new Promise((r) => (finish = r));
  return { scan: () => done, finish };
}

test("a scan publishes its state and releases Send", async () => {
  const { state, seen, io } = page();
  const file = { name: "a.txt" };
  state.pendingFile = file;
  await runScan(file, { ...io, scan: async (f, cancelled) => (assert.equal(cancelled(), false), CLEAN) });
  assert.deepEqual(file.scan, { state: "clean", chars: 5, redacted: false });
  assert.deepEqual(seen.sends, [true, false]);
  assert.equal(state.scanGen, 1);
});

test("past the time limit the state is timeout and the late result is ignored", async () => {
  const { state, io } = page();
  const file = {};
  state.pendingFile = file;
  const h = held();
  await runScan(file, { ...io, scan: h.scan }, 20);
  assert.deepEqual(file.scan, { state: "timeout" });
  assert.equal(state.scanning, false);
  h.finish({ findings: [{ type: "card", label: "x" }], ok: true });
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(file.scan, { state: "timeout" });
});

test("a removal or a newer scan in between leaves nothing behind and keeps the newer scan's flag", async () => {
  const { state, seen, io } = page();
  const first = {};
  state.pendingFile = first;
  const h = held();
  let sawCancel;
  const running = runScan(first, { ...io, scan: (f, cancelled) => h.scan().then((r) => ((sawCancel = cancelled()), r)) });
  // The chip's remove: generation up, flag down, no file.
  state.scanGen += 1;
  state.scanning = false;
  state.pendingFile = null;
  h.finish(CLEAN);
  await running;
  assert.equal(sawCancel, true);
  assert.deepEqual(first.scan, { state: "scanning" });
  assert.equal(state.scanning, false);

  const second = {};
  const third = {};
  state.pendingFile = second;
  const slow = held();
  const older = runScan(second, { ...io, scan: slow.scan });
  state.pendingFile = third;
  const newer = held();
  const newest = runScan(third, { ...io, scan: newer.scan });
  slow.finish(CLEAN);
  await older;
  assert.equal(state.scanning, true, "the older scan must not clear the running one's flag");
  assert.deepEqual(second.scan, { state: "scanning" });
  newer.finish({ findings: [{ type: "iban", label: "an IBAN / bank account" }], ok: true });
  await newest;
  assert.deepEqual(third.scan, { state: "found", n: 1, open: "warn" });
  assert.equal(state.scanning, false);
  assert.ok(seen.renders > 0);
});

test("a scan that throws counts as unavailable", async () => {
  const { state, io } = page();
  const file = {};
  state.pendingFile = file;
  await runScan(file, { ...io, scan: async () => Promise.reject(new Error("boom")) });
  assert.deepEqual(file.scan, { state: "unavailable", error: "unknown" });
});
