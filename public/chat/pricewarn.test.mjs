import { test } from "node:test";
import assert from "node:assert/strict";
import { priceWarningNote } from "./pricewarn.js";

test("the overcharge note reads the core's warning fields", () => {
  const tail = " — this server is no longer trusted for top-ups";
  const cases = [
    [{ kind: "overcharge", charged: 5000, fairEstimate: 120, factor: 4 }, `⚠ charged 5,000 CORVL vs ~120 fair (>4×)${tail}`],
    [{ kind: "overcharge", charged: 51, fairEstimate: 12, factor: 4.5 }, `⚠ charged 51 CORVL vs ~12 fair (>4.5×)${tail}`],
    [{ kind: "overcharge", charged: 51, fairEstimate: 12 }, `⚠ charged 51 CORVL vs ~12 fair${tail}`],
    [{ kind: "overcharge", charged: "51", fairEstimate: 12, factor: 4 }, `⚠ charged far above the fair price${tail}`],
    [{ message: "<b>x</b>" }, `⚠ charged far above the fair price${tail}`],
  ];
  for (const [w, note] of cases) assert.equal(priceWarningNote(w), note, JSON.stringify(w));
});

test("no warning, no note", () => {
  for (const w of [null, undefined, "overcharge", 3, [], false]) assert.equal(priceWarningNote(w), null, String(w));
});
