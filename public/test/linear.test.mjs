import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { SHAPES } from "../bench/shapes.mjs";

// Every reader of outside input stays linear: each adversarial shape at 100 kB finishes well
// within a bound that only a quadratic pass would miss (a linear pass takes milliseconds; the
// quadratic ones these shapes were built against took seconds to minutes). The bound is on the
// process's own CPU time, so a machine busy with other work does not reach it. The figures against
// the real goals come from public/bench/parsers.bench.mjs.
const SIZE = 100_000;
const BOUND_MS = 2000;

function groupBy(list, key) {
  const out = new Map();
  for (const x of list) out.set(key(x), [...(out.get(key(x)) ?? []), x]);
  return out;
}

for (const [module, shapes] of groupBy(SHAPES, (s) => s.module)) {
  describe(`${module}: adversarial 100 kB inputs`, () => {
    for (const [rule, list] of groupBy(shapes, (s) => s.rule)) {
      test(rule, () => {
        for (const shape of list) {
          const input = shape.make(SIZE);
          assert.equal(input.length, SIZE, shape.name);
          const t0 = process.cpuUsage();
          shape.run(input);
          const { user, system } = process.cpuUsage(t0);
          const ms = (user + system) / 1000;
          assert.ok(ms < BOUND_MS, `${shape.name}: ${ms.toFixed(0)} ms of CPU`);
        }
      });
    }
  });
}
