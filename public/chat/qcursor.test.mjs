import { test } from "node:test";
import assert from "node:assert/strict";
import { currentQuestion } from "./qcursor.js";

const current = (tops, atEnd, navAt) => currentQuestion(tops.length, (i) => tops[i], 40, atEnd, navAt);

test("the current question: the last one above the reading line, the last one at the end of the thread", () => {
  const table = [
    // [tops, atEnd, navAt, want]
    [[], false, -1, 0],
    [[100, 300], false, -1, 0],
    [[-900, -20, 30, 41], false, -1, 2],
    [[40, 41], false, -1, 0],
    // Fourteen questions, the last four short ones on screen at the end: the top one is not current.
    [[...Array.from({ length: 10 }, (_, i) => -1000 + i * 100), 20, 200, 380, 560], true, -1, 13],
    // The navigator stepped back to question 12 and the end held it lower on screen.
    [[-300, 10, 200, 380], true, 2, 2],
    // A pin that belongs to a conversation since shortened counts for nothing.
    [[-300, 10], true, 5, 1],
    // Content shorter than the view stands at its end too.
    [[8, 90, 180], true, -1, 2],
  ];
  for (const [tops, atEnd, navAt, want] of table) assert.equal(current(tops, atEnd, navAt), want, JSON.stringify(tops));
});

test("in a long thread the current question is found from a few tops, the same as a walk over all", () => {
  const tops = Array.from({ length: 1000 }, (_, i) => -20000 + i * 37);
  for (const line of [-30000, -20000, -19999, 0, 13, 40, 17000, 30000]) {
    let reads = 0;
    const got = currentQuestion(tops.length, (i) => (reads++, tops[i]), line, false);
    let want = 0;
    tops.forEach((top, i) => top <= line && (want = i));
    assert.equal(got, want, `line ${line}`);
    assert.ok(reads <= 12, `${reads} tops read`);
  }
});
