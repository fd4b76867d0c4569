import { test } from "node:test";
import assert from "node:assert/strict";
import { currentQuestion } from "./qcursor.js";

test("the current question: the last one above the reading line, the last one at the end of the thread", () => {
  const table = [
    // [tops, atEnd, navAt, want]
    [[], false, -1, 0],
    [[100, 300], false, -1, 0],
    [[-900, -20, 30, 41], false, -1, 2],
    // Fourteen questions, the last four short ones on screen at the end: the top one is not current.
    [[...Array.from({ length: 10 }, (_, i) => -1000 + i * 100), 20, 200, 380, 560], true, -1, 13],
    // The navigator stepped back to question 12 and the end held it lower on screen.
    [[-300, 10, 200, 380], true, 2, 2],
    // A pin that belongs to a conversation since shortened counts for nothing.
    [[-300, 10], true, 5, 1],
    // Content shorter than the view stands at its end too.
    [[8, 90, 180], true, -1, 2],
  ];
  for (const [tops, atEnd, navAt, want] of table) assert.equal(currentQuestion(tops, 40, atEnd, navAt), want, JSON.stringify(tops));
});
