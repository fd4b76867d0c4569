import { test } from "node:test";
import assert from "node:assert/strict";
import {
  buildHistory, isModelGone, isTransportFailure, isProviderRefusal, modelGoneText, chargeOf, settleNotes, carriedUploads, askAgain, isUploadGone,
} from "./history.js";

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

test("the notes of a finished answer: a refusal and an overcharge warning are both kept; the size note names the sent model", () => {
  const warning = "⚠ charged 900 CORVL vs ~20 fair (>4×) — this server is no longer trusted for top-ups";
  const refused = { role: "ai", text: "Declined by Google (SAFETY): try another wording" };
  settleNotes(refused, { requestedSize: "1K", label: "Sandbox Flash", warning });
  assert.deepEqual(refused, {
    role: "ai", text: "", note: "Declined by Google (SAFETY): try another wording", noteKind: "rust", canResend: true, priceNote: warning,
  });
  const drawn = { role: "ai", text: "", images: [{ mimeType: "image/png", data: "x" }] };
  settleNotes(drawn, { imageSize: "2K", requestedSize: "4K", label: "Sandbox pictures (paid)", warning: null });
  assert.equal(drawn.note, "Drawn at 2K — 4K isn't supported by Sandbox pictures (paid). Billed at 2K.");
  assert.equal(drawn.priceNote, undefined);
  const plain = { role: "ai", text: "fine", images: [{}] };
  settleNotes(plain, { imageSize: "1K", requestedSize: "1K", label: "x", warning: null });
  assert.deepEqual(plain, { role: "ai", text: "fine", images: [{}] });
  const odd = { role: "ai", text: "", images: [{}] };
  settleNotes(odd, { imageSize: JSON.parse('{"toString": 0}'), requestedSize: "1K", label: "x", warning: null });
  assert.equal(odd.note, undefined);
});

test("a file question asked again is rebuilt as it was first sent: its upload goes along", () => {
  const sent = [{ mimeType: "application/pdf", uploadId: "up-7" }];
  const before = [{ role: "you", text: "earlier" }, { role: "ai", text: "sure" }];
  const first = buildHistory(before, "What is in it?", sent);
  // The record as the send pipeline keeps it, then what Retry and Retrieve hand back.
  const q = { role: "you", text: " What is in it? ", att: { mimeType: "application/pdf", name: "a.pdf", size: 9 }, sent };
  for (const extra of [{ retry: true }, { fresh: true }]) {
    const o = askAgain(q, extra);
    assert.equal(o.text, "What is in it?");
    assert.deepEqual(o.att, q.att);
    assert.deepEqual(buildHistory(before, o.text, carriedUploads(o)), first);
  }
  // A question without a file, or with a stored list that does not read as uploads, goes alone.
  for (const bad of [undefined, [], [{ uploadId: "" , mimeType: "a/b" }], [{ mimeType: "a/b" }], "up-7", [null]]) {
    const o = askAgain({ role: "you", text: "q", sent: bad }, { retry: true });
    assert.equal(carriedUploads(o), null, JSON.stringify(bad));
    assert.deepEqual(buildHistory([], o.text, carriedUploads(o)), [{ role: "user", content: "q" }]);
  }
});

test("an upload the relay no longer holds is told apart from a vanished model", () => {
  assert.ok(isUploadGone("unknown upload"));
  assert.ok(isUploadGone("request rejected: Unknown upload"));
  assert.ok(!isUploadGone("upload timed out — reconnecting on the next attempt"));
  assert.ok(!isModelGone("unknown upload"));
});
