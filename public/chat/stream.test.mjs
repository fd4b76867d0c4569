import { test } from "node:test";
import assert from "node:assert/strict";
import { mdHtml } from "../markdown.js";
import { createStreamRenderer } from "./stream.js";

const SAMPLE = [
  "# Title\n\nA paragraph with **bold** and a [link](https://a.example).\nSecond line.\n\n",
  "- one\n- two\n\n1. first\n2) second\n\n> quote\n> more\n\n",
  "```js\nconst a = 1;\n\n\nconsole.log(a);\n```\n",
  "| a | b |\n|:-:|--:|\n| 1 | 2 |\n\n---\n\nTail text with `code` \uE000 and <script>x</script>",
].join("");

// Feeds the text in slices and returns the view's markup at the end.
function streamed(text, step) {
  const r = createStreamRenderer();
  let closed = "";
  let open = "";
  for (let i = 0; i < text.length; i += step) {
    r.push(text.slice(i, i + step));
    closed += r.takeClosed();
    open = r.openHtml("<i class=cursor></i>");
  }
  return closed + open;
}

test("slices give the markup of the whole text, cursor at the end, at any slice width", () => {
  for (const step of [1, 3, 7, 64, SAMPLE.length]) {
    assert.equal(streamed(SAMPLE, step), mdHtml(SAMPLE, "<i class=cursor></i>"), `step ${step}`);
  }
  // A fence left open keeps everything after it in one code block.
  const open = "para\n\n```\ncode\n\nmore";
  assert.equal(streamed(open, 2), mdHtml(open, "<i class=cursor></i>"));
});

test("closed blocks are rendered once", () => {
  const r = createStreamRenderer();
  r.push("one\n\ntwo");
  assert.equal(r.takeClosed(), mdHtml("one\n\n"));
  assert.equal(r.takeClosed(), "");
  assert.equal(r.openHtml(), mdHtml("two"));
});
