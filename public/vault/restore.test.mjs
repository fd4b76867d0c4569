import { test } from "node:test";
import assert from "node:assert/strict";
import { restoreStorage } from "../vault.js";

function storage(entries) {
  const m = new Map(entries);
  return { map: m, getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)) };
}

test("settings restore: the first puts back every changed value, the late one only missing keys", () => {
  const snapshot = [["corvl.theme", "B"], ["corvl.prune", "{}"], ["corvl.guard", "1"]];
  const first = storage([["corvl.theme", "A"]]);
  restoreStorage(snapshot, { storage: first });
  assert.deepEqual([...first.map].sort(), [...snapshot].sort());
  // Changed by the user between the two restores; the clearing took corvl.guard late.
  const late = storage([["corvl.theme", "C"], ["corvl.prune", "{}"]]);
  restoreStorage(snapshot, { onlyMissing: true, storage: late });
  assert.deepEqual(Object.fromEntries(late.map), { "corvl.theme": "C", "corvl.prune": "{}", "corvl.guard": "1" });
});
