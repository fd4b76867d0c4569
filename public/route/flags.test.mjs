import assert from "node:assert/strict";
import { test } from "node:test";

import { edgeRow, flagText, rowFlag } from "./flags.js";

const us = { id: "GwUS", country: "us", host: "a.example" };
const unknown = { id: "GwXX", country: "", host: "" };

test("with flag glyphs the rows keep flag and label; without them the letters stand once", () => {
  for (const [edge, glyphs, want] of [
    [us, true, "🇺🇸 🇺🇸"],
    [us, false, "US"],
    [unknown, true, "🛰 •"],
    [unknown, false, "🛰 •"],
    [{ id: "GwQQ", country: "??" }, false, "🛰 •"],
    [null, false, "🛰"],
    [{ id: "", country: "DE" }, false, "DE"],
  ]) {
    assert.equal(edgeRow(edge, glyphs), want, JSON.stringify([edge, glyphs]));
  }
});

test("flag texts and the picker's flag cell", () => {
  assert.deepEqual(["ch", "CH", "", "??", "CHE", undefined].map((c) => flagText(c, false)), ["CH", "CH", "", "", "", ""]);
  assert.equal(flagText("ch", true), "🇨🇭");
  assert.deepEqual([rowFlag("se", true), rowFlag("", true), rowFlag("se", false)], ["🇸🇪", "🏳️", ""]);
});
