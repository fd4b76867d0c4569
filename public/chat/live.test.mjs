import { test } from "node:test";
import assert from "node:assert/strict";
import { LIVE_HINTS, looksTimeSensitive } from "./live.js";

test("time-sensitive prompts by whole words", () => {
  assert.equal(LIVE_HINTS.length, 10);
  const yes = ["What's the weather in Lisbon today?", "Wie heiß wird es morgen in Köln?", "LATEST NEWS please", "who won the match", "Kick-off time?", "was kostet Gold", "final score"];
  const no = ["Explain recursion with an example", "morgenrot über den Bergen", "the latestness of data", "scoreboard design", "newsletter", "todays"];
  for (const t of yes) assert.equal(looksTimeSensitive(t), true, t);
  for (const t of no) assert.equal(looksTimeSensitive(t), false, t);
  // A single space in an alternative matches exactly one space.
  assert.equal(looksTimeSensitive("right  now"), false);
  assert.equal(looksTimeSensitive("ßheute"), false);
});
