// Times an answer fed to the view in slices: the incremental renderer beside a full re-render
// of the whole text on every slice, for mixed blocks and for one long table, paragraph, list and code block
// (no blank line in them, so nothing closes but their lines), and for answers of one line: prose,
// code, a table row (alone, and the body row of a table), a list item, a heading, the line after a
// table's first line made only of a separator's characters, a fence's line, a line of white space
// (after a paragraph, and in code), a line of digits (alone, and after a paragraph) and a lone "-"
// or "*" before white space.
//   node public/bench/stream.bench.mjs [--quick] [--only=WORD]
// Goal: the incremental renderer's slices (p99) stay well under a 16 ms frame at 100 kB and 1 MB,
// whatever the shape, and 1 MB takes at most 15 times as long as 100 kB in all: a growth (the time
// ratio over the size ratio) of at most 1.5, where linear is 1.
// The full re-render is only run while it stays under a few seconds in total. --only keeps the
// shapes whose name holds WORD. Exit code is 0.
import { performance } from "node:perf_hooks";
import { mdHtml } from "../markdown.js";
import { createStreamRenderer } from "../chat/stream.js";

const quick = process.argv.includes("--quick");
const only = process.argv.find((a) => a.startsWith("--only="))?.slice(7);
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
function mixed(chars) {
  let s = "";
  for (let i = 0; s.length < chars; i++) s += BLOCKS[i % BLOCKS.length];
  return s.slice(0, chars);
}
// One block of the given size: a head, then one kind of line again and again.
const repeated = (head, line) => (chars) => head + line.repeat(Math.ceil((chars - head.length) / line.length)).slice(0, chars - head.length);
const SHAPES = [
  ["mixed blocks", mixed],
  ["table", repeated("| name | value | note |\n|:--|--:|:--:|\n", "| alpha **1** | 12.5 | see `x` |\n")],
  ["paragraph", repeated("", "a line of one long paragraph with **bold** and `code`\n")],
  ["list", repeated("", "- an item with **bold** and [a link](https://example.org)\n")],
  ["code block", repeated("```js\n", "const value = compute(input, { mode: 'fast' }); // note\n")],
  ["one line of prose", repeated("", "words with **bold**, `code`, [a link](https://example.org/a) and https://example.org/b. ")],
  ["one line, no spaces", repeated("", "QmFzZTY0IGJsb2Igd2l0aG91dCBhbnkgc3BhY2Vz+/09AZaz")],
  ["one code line", repeated("```js\n", "const value=compute(input,{mode:'fast'});if(a<b&&c>d)f(x);")],
  ["one table row", repeated("", "| alpha **1** | 12.5 | see `x` and [a link](https://example.org/a) ")],
  ["one list item", repeated("- ", "an item with **bold**, `code` and [a link](https://example.org/a). ")],
  ["one heading", repeated("## ", "a heading with **bold**, `code` and https://example.org/b. ")],
  ["one row of a table", repeated("| name | value |\n|:--|--:|\n", "| alpha **1** | 12.5 | see `x` and [a link](https://example.org/a) ")],
  ["one separator line", repeated("| name | value |\n", "|:--|--:|:--:|---")],
  ["one fence line", repeated("```", "js and more words of an info string ")],
  ["one line of white space", repeated("A paragraph.\n", " \t ")],
  ["one white space code line", repeated("```\ncode\n", " \t ")],
  ["one line of digits", repeated("", "1234567890")],
  ["one line of digits after text", repeated("A paragraph.\n", "0987654321")],
  ["one dash and white space", repeated("-", " \t ")],
  ["one star and white space", repeated("A paragraph.\n*", "  ")],
].filter(([name]) => !only || name.includes(only));

function incremental(text) {
  const r = createStreamRenderer();
  const times = [];
  let sink = 0;
  for (let i = 0; i < text.length; i += SLICE) {
    const t0 = performance.now();
    r.push(text.slice(i, i + SLICE));
    for (const e of r.take()) sink += (e.html ?? e.head ?? "").length;
    const { at, after, last } = r.partial(CURSOR);
    sink += at.length + after.length + last.length;
    times.push(performance.now() - t0);
  }
  const total = times.reduce((a, b) => a + b, 0);
  times.sort((a, b) => a - b);
  // A single slow slice on a busy machine is usually a collection pause; p99 shows the steady cost.
  return { worst: times.at(-1), p99: times[Math.floor(times.length * 0.99)], mean: total / times.length, total, sink };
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
    if (total > budgetMs) return { worst, mean: total / n, total, cut: true };
  }
  return { worst, mean: total / n, total, cut: false };
}

for (const [, make] of SHAPES) for (let i = 0; i < 3; i++) incremental(make(100_000)); // warm up
const fmt = (x) => `${x.toFixed(3)} ms`;
console.log(`slice ${SLICE} characters, frame ${FRAME_MS} ms`);
const growths = [];
for (const [shape, make] of SHAPES) {
  const totals = [];
  for (const [label, chars] of [["100 kB", 100_000], ["1 MB", 1_000_000]]) {
    const text = make(chars);
    const name = `${shape}, ${label}`.padEnd(20);
    const inc = incremental(text);
    // The ratio takes the quickest of three runs: one pause of a busy machine outweighs 100 kB.
    totals.push(Math.min(inc.total, ...[1, 2].map(() => (inc.total > 10_000 ? Infinity : incremental(text).total))));
    const verdict = inc.p99 < FRAME_MS ? "within a frame" : "OVER a frame";
    console.log(`${name} incremental: mean ${fmt(inc.mean)}, p99 ${fmt(inc.p99)}, worst ${fmt(inc.worst)} per slice, ${fmt(inc.total)} in all — ${verdict}`);
    if (!quick) {
      const full = fullRender(text, 5000);
      console.log(`${name} full re-render: mean ${fmt(full.mean)}, worst ${fmt(full.worst)} per slice${full.cut ? " (stopped after 5 s)" : `, ${fmt(full.total)} in all`}`);
    }
  }
  const ratio = totals[1] / totals[0];
  growths.push(`${shape} ${(ratio / 10).toFixed(2)}`);
  console.log(`${shape}: 1 MB takes ${ratio.toFixed(1)}x the time of 100 kB, growth ${(ratio / 10).toFixed(2)} (quickest runs, ${fmt(totals[0])} and ${fmt(totals[1])}) — ${ratio <= 15 ? "within" : "OVER"} 15x`);
}
console.log(`Growth from 100 kB to 1 MB (time ratio over size ratio, linear 1, goal at most 1.5): ${growths.join(", ")}`);
