import { test } from "node:test";
import assert from "node:assert/strict";
import { editTargetPicture, refBytes, fitWithin } from "./editref.js";

test("the reference is a picture with data of an answer; anything else is none", () => {
  const pic = { mimeType: "image/webp", data: "AAEC/w==" };
  const messages = [{ role: "you", text: "q", images: [pic] }, { role: "ai", text: "", images: [{ data: "" }, pic] }];
  assert.equal(editTargetPicture(messages, { mi: 1, i: 1 }), pic);
  for (const target of [null, { mi: 0, i: 0 }, { mi: 1, i: 0 }, { mi: 1, i: 5 }, { mi: 9, i: 0 }]) {
    assert.equal(editTargetPicture(messages, target), null, JSON.stringify(target));
  }
});

test("the reference's bytes decode its data and keep its type, image/png without one", () => {
  assert.deepEqual(refBytes({ mimeType: "image/webp", data: "AAEC/w==" }), { bytes: new Uint8Array([0, 1, 2, 255]), mimeType: "image/webp" });
  assert.equal(refBytes({ data: "AA==" }).mimeType, "image/png");
  assert.deepEqual(refBytes({ data: 'AA"x' }).bytes, new Uint8Array());
});

test("the re-encoded size keeps the longest edge within the dial", () => {
  assert.deepEqual(fitWithin(4000, 3000, 1600), { width: 1600, height: 1200 });
  assert.deepEqual(fitWithin(800, 600, 1600), { width: 800, height: 600 });
  assert.deepEqual(fitWithin(10000, 1, 1000), { width: 1000, height: 1 });
});
