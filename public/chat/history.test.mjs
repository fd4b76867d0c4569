import { test } from "node:test";
import assert from "node:assert/strict";
import { buildHistory, isModelGone, isTransportFailure, isProviderRefusal, modelGoneText, chargeOf } from "./history.js";

test("the third turn's request leaves out error records and empty answers", () => {
  const messages = [
    { role: "you", text: "one", att: { name: "a.png" } },
    { role: "ai", text: "answer one " },
    { role: "you", text: "two" },
    { role: "err", text: "no reply", retry: { text: "two" } },
    { role: "you", text: "two again" },
    { role: "ai", text: "  " },
  ];
  assert.deepEqual(buildHistory(messages, "three", [{ mimeType: "image/png", uploadId: "u1" }]), [
    { role: "user", content: "one" },
    { role: "assistant", content: "answer one " },
    { role: "user", content: "two" },
    { role: "user", content: "two again" },
    { role: "user", content: "three", attachments: [{ mimeType: "image/png", uploadId: "u1" }] },
  ]);
  assert.deepEqual(buildHistory([], "q"), [{ role: "user", content: "q" }]);
});

test("error classifiers", () => {
  for (const t of ["model NOT_FOUND", "Not Found upstream", "HTTP 404", "model no longer available"]) assert.ok(isModelGone(t), t);
  for (const t of ["error 4041", "no CORVL credit — buy credit first"]) assert.ok(!isModelGone(t), t);
  for (const t of ["no reply from the mixnet in time — reconnecting on the next attempt", "Stream ended", "NOT CONNECTED"]) assert.ok(isTransportFailure(t), t);
  assert.ok(!isTransportFailure("no CORVL credit — buy credit first"));
  assert.ok(isProviderRefusal("Declined by Google (safety)"));
  assert.ok(!isProviderRefusal("Declined by Google, sorry"));
  assert.equal(modelGoneText("a", null), "“a” is no longer available from the provider — removed it and switched to no model. Please resend.");
});

test("the charge of a dismissed answer: the usage's own figure, else the billing's", () => {
  const cases = [
    [{ billing: { priceCorvl: 40 } }, 40],
    [{ priceCorvl: 7, billing: { priceCorvl: 40 } }, 7],
    [{ priceCorvl: "7", billing: { priceCorvl: 0 } }, 0],
    [{ billing: { priceCorvl: "40" } }, null],
    [{ billing: null }, null],
    [null, null],
  ];
  for (const [usage, want] of cases) assert.equal(chargeOf(usage), want, JSON.stringify(usage));
});
