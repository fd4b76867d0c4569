// Times the page's text readers on adversarial inputs at 100 kB and 1 MB.
//   node public/bench/parsers.bench.mjs [--quick] [filter]
// Goal: every shape under 50 ms at 100 kB and under 500 ms at 1 MB. A shape already slow at
// 100 kB is not run at 1 MB. The figures are the best of a few runs; the exit code is 0.
// The first row times a trivial line-based pass, to show how busy the machine is.
import os from "node:os";
import { performance } from "node:perf_hooks";
import { SHAPES } from "./shapes.mjs";

const args = process.argv.slice(2);
const quick = args.includes("--quick");
const filter = args.find((a) => !a.startsWith("--"));
const SIZES = [
  { label: "100 kB", chars: 100_000, goal: 50 },
  { label: "1 MB", chars: 1_000_000, goal: 500 },
];

function best(run, input, tries) {
  let min = Infinity;
  for (let i = 0; i < tries; i++) {
    const t0 = performance.now();
    run(input);
    min = Math.min(min, performance.now() - t0);
    if (min > 1000) break;
  }
  return min;
}

// A yardstick for the machine at the moment: the least a line-based reader does (split the
// text into lines, wrap and join them), on short lines.
const reference = {
  module: "reference",
  rule: "machine",
  name: "split, wrap and join short lines",
  make: (n) => "a\n\n".repeat(Math.ceil(n / 3)).slice(0, n),
  run: (s) => {
    let out = "";
    for (const line of s.split("\n")) out += `<p class="mdp">${line}</p>`;
    return out.trimEnd();
  },
};

const shapes = [reference, ...SHAPES.filter((s) => !filter || `${s.module} ${s.rule} ${s.name}`.includes(filter))];
let over = 0;
const width = Math.max(...shapes.map((s) => `${s.module} · ${s.rule} · ${s.name}`.length));
console.log(`load average ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} cores; best of ${quick ? 1 : 3} runs, in ms`);
console.log(`${"shape".padEnd(width)}  ${SIZES.map((z) => z.label.padStart(10)).join("  ")}`);
for (const shape of shapes) {
  for (let i = 0; i < 3; i++) shape.run(shape.make(2000)); // warm up the compiler
  const cells = [];
  let skip = false;
  for (const size of SIZES) {
    if (skip) {
      cells.push("skipped".padStart(10));
      continue;
    }
    const ms = best(shape.run, shape.make(size.chars), quick ? 1 : 3);
    const late = ms > size.goal && shape !== reference;
    if (late) over++;
    if (ms > 2000) skip = true;
    cells.push(`${ms.toFixed(1).padStart(8)}${late ? " !" : "  "}`);
  }
  console.log(`${`${shape.module} · ${shape.rule} · ${shape.name}`.padEnd(width)}  ${cells.join("  ")}`);
}
console.log(over ? `${over} figure(s) over the goal (marked !)` : "every shape within the goal");
console.log("the reference row is the machine's own pace: far above it, the machine is busy");
