import { test } from "node:test";
import assert from "node:assert/strict";
import { mdHtml } from "../markdown.js";
import { createStreamRenderer, streamMarkup, wholeTextViews, PIECE_AT } from "./stream.js";

const CURSOR = "<i class=cursor></i>";

const SAMPLE = [
  "# Title\n\nA paragraph with **bold** and a [link](https://a.example).\nSecond line.\n\n",
  "- one\n- two\n\n1. first\n2) second\n\n> quote\n> more\n\n",
  "```js\nconst a = 1;\n\n\nconsole.log(a);\n```\n",
  "| a | b |\n|:-:|--:|\n| 1 | 2 |\n\n---\n\nTail text with `code` \uE000 and <script>x</script>",
].join("");

// Blocks without a blank line between them, each shape on its own and one after another.
const SHAPES = {
  table: "| name | value |\n|:--|--:|\n| alpha | **1** |\n| beta | 2 |\n| gamma | `3` |\n",
  "table without body": "| a | b |\n|---|---|\n",
  "pipe lines that are no table": "| a | b |\n| c | d |\n| e |\n",
  "one pipe line": "| a | b |\n",
  list: "- first\n- second with [a link](https://example.org)\n  - nested\n* star\n+ plus\n",
  "ordered list": "1. one\n2) two\n10. ten\n",
  "lists of both kinds": "- a\n1. b\n- c\n",
  code: "```python\ndef f(x):\n    return x * 2\n\n\nprint(f(21))\n```\n",
  "code never closed": "```\nline one\n  line two\n",
  "code right after a list": "- item\n```\ncode\n```\n- again\n",
  "paragraph lines": "one\ntwo **bold**\nthree\n",
  "quote lines": "> a\n>b\n> c\n",
  "list then paragraph": "- a\n- b\nplain\n",
  "table then list then quote": "| x |\n|---|\n| 1 |\n- a\n> q\nplain\n",
  "heading and rule inside": "- a\n# head\n| x |\n|--|\n***\n",
  "nested cases": "> - not a list\n- > not a quote\n- | not | a table |\n| `a|b` | c |\n|--|--|\n| d | e |\n```\n| in code |\n- in code\n```\n",
};
const ALL = Object.values(SHAPES).join("");

// Feeds the text in slices of `step`; calls `seen(markup, sofar)` with the view's markup (cursor
// at its end) after every slice, and returns the view's markup at the end without a tail.
function streamInSlices(text, step, seen) {
  const r = createStreamRenderer();
  const events = [];
  for (let i = 0; i < text.length; i += step) {
    r.push(text.slice(i, i + step));
    events.push(...r.take());
    seen(streamMarkup(events, r.partial(CURSOR)), text.slice(0, i + step));
  }
  return streamMarkup(events, r.partial(""));
}

// After every slice the view's markup must be the whole text's so far.
function checkStreamed(text, step, label) {
  const end = streamInSlices(text, step, (shown, sofar) =>
    assert.equal(shown, mdHtml(sofar, CURSOR), `${label}, step ${step}, after ${JSON.stringify(sofar)}`)
  );
  assert.equal(end, mdHtml(text), `${label}, step ${step}, no tail`);
}

test("after every slice the markup is the whole text's, cursor at its end, at any slice width", () => {
  for (const step of [1, 2, 3, 7, 64, SAMPLE.length]) checkStreamed(SAMPLE, step, "sample");
  // A fence left open keeps everything after it in one code block.
  checkStreamed("para\n\n```\ncode\n\nmore", 2, "open fence");
  checkStreamed("", 1, "empty");
  checkStreamed("\n\n\n", 1, "blank lines");
});

test("tables, lists, code and nested cases without blank lines stream like the whole text", () => {
  for (const [label, text] of Object.entries(SHAPES)) {
    for (const step of [1, 5, 13]) {
      checkStreamed(text, step, label);
      // Also as the last block of an answer that ends without a line feed.
      checkStreamed(`Intro.\n${text.trimEnd()}`, step, `${label} at the end`);
    }
  }
  for (const step of [1, 4, 29]) checkStreamed(ALL, step, "all shapes in a row");
});

test("random mixes of block lines stream like the whole text", () => {
  const pieces = ["| a | b |", "|---|:-:|", "|--|", "| x |", "- i", "1. o", "2) p", "> q", "```", "```js", "", "  ", "# h",
    "***", "para **b**", "`c` d", "||", "| a", "   - z", "[l](https://x.org)", "\uE000"];
  let seed = 7;
  const rnd = (n) => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) % n;
  for (let i = 0; i < 400; i++) {
    const text = Array.from({ length: 2 + rnd(10) }, () => pieces[rnd(pieces.length)]).join("\n") + (rnd(2) ? "\n" : "");
    checkStreamed(text, 1 + rnd(9), `mix ${i}`);
  }
});

test("finished lines are handed on once; only the unfinished line is rendered again", () => {
  const r = createStreamRenderer();
  r.push("| a | b |\n|---|---|\n| 1 | 2 |\n| 3 |");
  const first = r.take();
  assert.deepEqual(first.map((e) => e.op), ["open", "line"]);
  assert.deepEqual(first[0].closes, ["</tbody>", "</table>", "</div>"]);
  assert.equal(first[1].html, "<tr><td>1</td><td>2</td></tr>");
  // The unfinished row goes into the table body, the cursor after the table in its wrapper.
  assert.deepEqual(r.partial(CURSOR), { at: ["<tr><td>3</td></tr>", "", CURSOR], after: "", last: "", drop: false });
  assert.deepEqual(r.take(), []);
  // A line that would end the table goes after it; the table ends once that line is complete.
  r.push(" 4 |\nafter");
  assert.deepEqual(r.take().map((e) => e.op), ["line"]);
  assert.deepEqual(r.partial(CURSOR), { at: ["", "", ""], after: `<p class="mdp">after${CURSOR}</p>`, last: "", drop: false });
  r.push("\n");
  assert.deepEqual(r.take().map((e) => e.op), ["close", "open", "line"]);

  // A list's unfinished item goes inside the list, the cursor after it; a line that would end the
  // list goes after it.
  const l = createStreamRenderer();
  l.push("- a\n- b");
  assert.deepEqual(l.take().map((e) => e.op), ["open", "line"]);
  assert.deepEqual(l.partial(CURSOR), { at: ["<li>b</li>"], after: CURSOR, last: "", drop: false });
  l.push("\nplain");
  assert.deepEqual(l.take().map((e) => e.op), ["line"]);
  assert.deepEqual(l.partial(CURSOR), { at: [""], after: `<p class="mdp">plain${CURSOR}</p>`, last: "", drop: false });
  // After a finished paragraph the cursor goes back into it, as in the whole text.
  l.push("\n\n");
  assert.deepEqual(l.take().map((e) => e.op), ["close", "open", "line", "close"]);
  assert.deepEqual(l.partial(CURSOR), { at: [], after: "", last: CURSOR, drop: false });
});

test("a long table, list or code block costs the same per slice at its end as at its start", () => {
  // Counts the characters the renderer reads per slice: with finished lines handed on, a slice
  // reads its own text and the unfinished line, never the block so far.
  for (const unit of ["| cell | cell |\n", "- item\n", "code line\n"]) {
    const head = unit.startsWith("|") ? "| h | h |\n|---|---|\n" : unit.startsWith("-") ? "" : "```\n";
    const text = head + unit.repeat(20000);
    const r = createStreamRenderer();
    let worst = 0;
    for (let i = 0; i < text.length; i += 200) {
      r.push(text.slice(i, i + 200));
      const out = r.take().reduce((n, e) => n + (e.html?.length ?? 0) + (e.head?.length ?? 0), 0);
      const { at, after } = r.partial(CURSOR);
      worst = Math.max(worst, out + at.join("").length + after.length);
    }
    assert.ok(worst < 2000, `${JSON.stringify(unit)}: ${worst} characters of markup in one slice`);
  }
});

// Words to fill a long line with, and one line of n characters from them.
const words = (n, unit = "plain words of an answer ") => unit.repeat(Math.ceil(n / unit.length)).slice(0, n);

test("one long line streams like the whole text, markup spanning its pieces included", () => {
  const long = 3 * PIECE_AT;
  const LINES = {
    "bold": `Intro ${words(500)} **${words(long)}** after ${words(long)}`,
    "italic": `a *${words(long)}* b ${words(long)} 2*3*4 ${words(long)}`,
    "strike": `x ~~${words(long)}~~ y ${words(long)}`,
    "code span": `x \`${words(long)}**not bold**\` y ${words(long)} \`a\` \`\`b\` ${words(long)}`,
    "link label": `see [${words(long)}](https://example.org/a) and ${words(long)}`,
    "label with code": `see [a \`${words(long, "c ")}\` b](https://example.org/a) ${words(long)}`,
    "long address": `see [label](https://example.org/${words(long, "abc")}) and https://example.org/${words(long, "xyz")}. ${words(long)}`,
    "bare address split": `${words(long, "wh ")}https://example.org/${words(long, "q")}&amp=1 ${words(long)}`,
    "escapes": `${words(long, "a < b && c > d ")} <script>x</script> ${words(long)}`,
    "no spaces": words(4 * long, "QmFzZTY0IGJsb2Iht+/09AZazhttp"),
    "letters beyond the basic plane": words(3 * long, "\u{1D49C}\u{1D49D}\u{1D4A2} "),
    "open constructs left open": `a * b [c \` d ** e ~~ f ${words(long)}`,
    "delimiters without spaces": words(4 * long, "ab*cd*e**f~~g~~h`i`j[k](https://l)m*"),
  };
  for (const [label, line] of Object.entries(LINES)) {
    for (const step of [200, 997]) {
      checkStreamed(line, step, label);
      // As a quote line, a code line, and a paragraph's second line after a table.
      checkStreamed(`> ${line}`, step, `${label} in a quote`);
      checkStreamed(`| a |\n|---|\n| 1 |\nfirst\n${line}\nlast`, step, `${label} after a table`);
    }
  }
  checkStreamed(`\`\`\`js\n${words(4 * long, "if(a<b&&c>d)f(x);")}\n\`\`\``, 200, "code line");
  // Lines whose start leaves them open, or whose end decides their kind, are not split.
  for (const line of [`| ${words(long, "a | ")}|`, `- ${words(long)}`, `## ${words(long)}`, "1".repeat(long), "- ".repeat(long)])
    checkStreamed(`${line}\nafter`, 300, line.slice(0, 12));
});

test("random long lines of inline delimiters stream like the whole text", () => {
  const pieces = ["**", "*", "~~", "`", "[", "]", "](", ")", "https://", "http", "h", "a", "word ", " ", "  ", "&", "<", "_", "x1"];
  let seed = 11;
  const rnd = (n) => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) % n;
  for (let i = 0; i < 12; i++) {
    let line = "";
    while (line.length < 5 * PIECE_AT) line += rnd(3) ? words(rnd(400)) : pieces[rnd(pieces.length)];
    checkStreamed(line, 150 + rnd(400), `random line ${i}`);
  }
});

test("a long line costs the same per slice at its end as at its start", () => {
  // Most places in the first are inside markup; the last leaves markup open for good.
  const lines = [
    ["", "words with **bold**, `code`, [a link](https://example.org/a) and more. "],
    ["", "QmFzZTY0+/09AZaz"],
    ["", "a [ b * c ` d "],
    ["## ", "a heading with **bold** "],
    ["- ", "an item with `code` "],
    ["", "| a row | with *cells* ", "|"],
    ["| h |\n|---|\n", "| a body row | with **cells** ", "|"],
    ["| h |\n|---|\n|", "one long cell with `code` ", "|"],
    ["| a | b |\n", "|---|:--:", "|"],
    ["| a | b |\n", "| --- | :-: ", "|"],
    ["```", "js and more of a fence line "],
    ["text\n", " \t"],
    ["```\ncode\n", " \t"],
    ["", "1234567890"],
    ["text\n", "0123456789"],
  ];
  for (const [head, unit, end = ""] of lines) {
    const text = head + words(300_000, unit) + end;
    const r = createStreamRenderer();
    const events = [];
    let worst = 0;
    for (let i = 0; i < text.length; i += 200) {
      r.push(text.slice(i, i + 200));
      const taken = r.take();
      events.push(...taken);
      const out = taken.reduce((n, e) => n + (e.html?.length ?? 0) + (e.head?.length ?? 0), 0);
      const { at, after } = r.partial(CURSOR);
      worst = Math.max(worst, out + at.join("").length + after.length);
    }
    const bound = unit.startsWith("a [") ? 40 * PIECE_AT : 8 * PIECE_AT;
    assert.ok(worst < bound, `${JSON.stringify(unit)}: ${worst} characters of markup in one slice`);
    assert.equal(streamMarkup(events, r.partial("")), mdHtml(text), JSON.stringify(unit));
  }
});

// Feeds the text in slices; after every slice, and at the end without a tail, the view's markup
// must be one the text so far may show (a long line that opens with "|" as the table line it
// becomes).
function checkShown(text, step, label) {
  const shown = streamInSlices(text, step, (markup, sofar) => {
    const views = wholeTextViews(sofar, CURSOR);
    if (!views.includes(markup)) assert.equal(markup, views.at(-1), `${label}, step ${step}, after ${JSON.stringify(sofar.slice(-80))}`);
  });
  const views = wholeTextViews(text, "");
  if (!views.includes(shown)) assert.equal(shown, views[0], `${label}, step ${step}, no tail`);
}

test("a long heading, list item, table line, rule, fence line, line of white space or of digits streams as the text so far shows it", () => {
  const long = 3 * PIECE_AT;
  const row = (unit = "a cell with **bold** and `code` | ") => `| ${words(long, unit)}|`;
  const cases = {
    "heading": `## ${words(long)}`,
    "heading with white space around": `###    ${words(long, "word   ")}   \nafter`,
    "heading after a paragraph and before a list": `text\n# ${words(long, "a **b** ")}\n- item`,
    "heading of white space only": `## ${" ".repeat(long)}x`,
    "list item": `- ${words(long)}`,
    "items of a list": `- a\n-    ${words(long, "b *c* ")}\n- d\n\n1. one\n2) ${words(long)}\n3. three`,
    "item after a paragraph, a quote and a list of the other kind": `p\n> q\n1. a\n   * ${words(long)}\nafter`,
    "table row alone": row(),
    "table row alone, no last pipe": `| ${words(long, "a | b ")}`,
    "table row after a paragraph, a marker before it, no last pipe": `text\n\uE000| ${words(long, "a | b ")}`,
    "table row after a paragraph": `text\n${row()}\nmore`,
    "table with a long header": `${row()}\n|:--|--:|:--:|\n| 1 | 2 | 3 |\n${row("x | ")}`,
    "long header, then pipe lines of no table": `${row()}\n| not | a separator |\n${row()}\nafter`,
    "long second line of no table": `| a | b |\n${row()}\n| c |`,
    "long separator": `| a | b |\n|${"---|".repeat(long / 4)}\n| 1 | 2 |`,
    "long separator with alignments and white space": `| a | b | c |\n| :-- | --: |${" :---: |".repeat(long / 8)}\n| 1 | 2 | 3 |`,
    "long separator, its cells past the header's aligning body cells": `| a |\n|---|${"--:|".repeat(long / 4)}\n| 1 | 2 | 3 |\nafter`,
    "long separator after a long header": `${row()}\n|${":--:|".repeat(long / 5)}\n| 1 |`,
    "long separator cell of white space and dashes": `| a |\n|${" ".repeat(long)}--- ${" ".repeat(long)}|\n| 1 |`,
    "long separator without its last pipe": `| a | b |\n|${"---|".repeat(long / 4)}---\n| 1 | 2 |\nafter`,
    "long separator without its last pipe at the end": `| a | b |\n|---|${"-".repeat(long)}`,
    ...Object.fromEntries(["-", ":-:", "::--", ": --", "-- -", "--:-", " "].map((cell) => [`long line of a separator's characters, a cell "${cell}"`, `| a | b |\n|${"---|".repeat(long / 4)}${cell}|${"---|".repeat(long / 4)}\n| 1 | 2 |`])),
    "long line of a separator's characters, its first cell no separator cell": `| a |\n|${"-".repeat(long)}:-|\n| 1 |`,
    "long line of a separator's characters, then text": `| a | b |\n|${"--|".repeat(long / 3)}x **b** ${words(long)}|\nafter`,
    "long line of a separator's characters, then text without a last pipe": `| a | b |\n| ${"-- ".repeat(long / 3)}*i* ${words(long)}\n| 1 | 2 |`,
    "long body rows": `| a | b | c |\n|:--:|--:|---|\n${row()}\n${row("`x|y` ")}\n| 1 | 2 |\n${row()}`,
    "long cells, empty cells and white space": `| a | b |\n|---|---|\n|   ${words(long)}   ||  ${words(long, "z ")} |\n|${" ".repeat(long)}| x |`,
    "body row without its last pipe": `| a | b |\n|---|---|\n| 1 | ${words(long)}`,
    "rule": `- a\ntext\n${"- ".repeat(long / 2)}\nafter`,
    "rule characters, then an item": `- a\n${"* ".repeat(long / 2)}x **b** ${words(long)}\nafter`,
    "rule characters, then a paragraph": `${"_".repeat(long)}x *i* ${words(long)}`,
    "white space lines": `text\n${" \t".repeat(long)}\nmore\n${" ".repeat(long)}x *i* ${words(long)}\n${"\t ".repeat(long)}- item\n${" ".repeat(long)}`,
    "white space lines in code": `\`\`\`\n${" ".repeat(long)}\ncode\n${" \t".repeat(long)}x\n${" ".repeat(long)}\`\`\n${" ".repeat(long)}\`\`\`\n${" ".repeat(255)}\`\`\`\nafter\n\`\`\`\n${"\t".repeat(long)}`,
    "digits": `${"1234567890".repeat(long / 10)}\nafter\n${"7".repeat(long)}. x\n- a\n${"0".repeat(long)}`,
    "digits after a paragraph and after an item": `text\n${"9".repeat(long)}) ${words(long)}\n- a\n123456789. ${words(long)}\n${"5".repeat(long)}`,
    "a lone marker and white space": `- a\n-${" \t".repeat(long)}\nafter\n*${" ".repeat(long)}\ntext\n  -${" ".repeat(long)}`,
    "a lone marker and white space, then a rule": `text\n-${" ".repeat(long)}- ${" ".repeat(long)}-${" ".repeat(long)}\n*${"\t".repeat(long)}**\nafter`,
    "a lone marker and white space, then an item's text": `- a\n* ${" ".repeat(long)}x *i* ${words(long)}\n-${" ".repeat(long)}*${" ".repeat(long)}- b\n- ${" ".repeat(long)}- ${" ".repeat(long)}`,
    "fence lines": `text\n\`\`\`${words(long, "js ")}\ncode\n  \`\`\`${"\`".repeat(long)}\nafter\n\`\`\`${words(long)}`,
  };
  for (const [label, text] of Object.entries(cases)) for (const step of [200, 997]) checkShown(text, step, label);
});

test("a long row shows its cells as they arrive, its open cell last", () => {
  const r = createStreamRenderer();
  const cell = words(2 * PIECE_AT);
  r.push(`| h1 | h2 | h3 |\n|:--:|--:|---|\n| **a** | ${cell}`);
  const events = r.take();
  // The row and its cells are open inside the table body, the open cell's text handed on.
  assert.deepEqual(events.slice(0, 4).map((e) => e.op + (e.head ?? "")), ["open" + events[0].head, "open<tr>", "line", "open<td class=\"ar\">"]);
  assert.equal(events[2].html, `<td class="ac"><strong>a</strong></td>`);
  const parts = r.partial(CURSOR);
  assert.equal(parts.at.length, 5);
  assert.equal(parts.at[4], CURSOR);
  // The rest of the open cell goes into it, and a cell begun after it into the row.
  r.push(" end | third");
  r.take();
  const { at } = r.partial("");
  assert.ok(at[0].endsWith(" end"), at[0].slice(-40));
  assert.equal(at[1], "<td>third</td>");
});

test("a long table header shown as a paragraph is taken back once its separator arrives", () => {
  const header = `| ${words(2 * PIECE_AT, "head | ")}|`;
  const r = createStreamRenderer();
  r.push(header);
  assert.deepEqual(r.take()[0], { op: "open", head: `<p class="mdp">`, closes: ["</p>"] });
  r.push("\n|---|");
  r.take();
  // While the separator is unfinished the paragraph is hidden and the table shown after it.
  const parts = r.partial(CURSOR);
  assert.equal(parts.drop, true);
  assert.ok(parts.after.startsWith(`<div class="mdtwrap"><table class="mdt"><thead><tr><th>`), parts.after.slice(0, 80));
  r.push("\n| 1 |\n");
  assert.deepEqual(r.take().map((e) => e.op), ["drop", "open", "line"]);
});
