// Times an answer fed to the view in slices: the incremental renderer beside a full re-render
// of the whole text on every slice.
//   node public/bench/stream.bench.mjs [--quick]
// Goal: the incremental renderer's slices (p99) stay well under a 16 ms frame at 100 kB and 1 MB.
// The full re-render is only run while it stays under a few seconds in total. Exit code is 0.
import { performance } from "node:perf_hooks";
import { mdHtml } from "../markdown.js";
import { createStreamRenderer } from "../chat/stream.js";

const quick = process.argv.includes("--quick");
const FRAME_MS = 16;
const SLICE = 200;
const CURSOR = `<span class="cursor"></span>`;

const BLOCKS = [
  "## A heading\n\n",
  "A paragraph with **bold**, *italic*, `code` and a link to https://example.org/page (see there).\nIt has a second line.\n\n",
  "- first item\n- second item with [a link](https://example.org)\n- third\n\n",
  "```python\ndef f(x):\n    return x * 2\n\nprint(f(21))\n```\n\n",
  "| name | value |\n|:--|--:|\n| alpha | 1 |\n| beta | 2 |\n\n",
  "> a quoted line\n> and another\n\n",
];
function answer(chars) {
  let s = "";
  for (let i = 0; s.length < chars; i++) s += BLOCKS[i % BLOCKS.length];
  return s.slice(0, chars);
}

function incremental(text) {
  const r = createStreamRenderer();
  const times = [];
  let sink = 0;
  for (let i = 0; i < text.length; i += SLICE) {
    const t0 = performance.now();
    r.push(text.slice(i, i + SLICE));
    sink += r.takeClosed().length + r.openHtml(CURSOR).length;
    times.push(performance.now() - t0);
  }
  const total = times.reduce((a, b) => a + b, 0);
  times.sort((a, b) => a - b);
  // A single slow slice on a busy machine is usually a collection pause; p99 shows the steady cost.
  return { worst: times.at(-1), p99: times[Math.floor(times.length * 0.99)], mean: total / times.length, sink };
}

function fullRender(text, budgetMs) {
  let worst = 0;
  let total = 0;
  let n = 0;
  for (let i = SLICE; i <= text.length + SLICE - 1; i += SLICE) {
    const t0 = performance.now();
    mdHtml(text.slice(0, i), CURSOR);
    const ms = performance.now() - t0;
    worst = Math.max(worst, ms);
    total += ms;
    n++;
    if (total > budgetMs) return { worst, mean: total / n, cut: true };
  }
  return { worst, mean: total / n, cut: false };
}

for (let i = 0; i < 3; i++) incremental(answer(100_000)); // warm up
const fmt = (x) => `${x.toFixed(3)} ms`;
console.log(`slice ${SLICE} characters, frame ${FRAME_MS} ms`);
for (const [label, chars] of [["100 kB", 100_000], ["1 MB", 1_000_000]]) {
  const text = answer(chars);
  const inc = incremental(text);
  const verdict = inc.p99 < FRAME_MS ? "within a frame" : "OVER a frame";
  console.log(`${label.padEnd(7)} incremental: mean ${fmt(inc.mean)}, p99 ${fmt(inc.p99)}, worst ${fmt(inc.worst)} per slice — ${verdict}`);
  if (!quick) {
    const full = fullRender(text, 5000);
    console.log(`${label.padEnd(7)} full re-render: mean ${fmt(full.mean)}, worst ${fmt(full.worst)} per slice${full.cut ? " (stopped after 5 s)" : ""}`);
  }
}
