import { test } from "node:test";
import assert from "node:assert/strict";
import { sendAgain, sendAgainRecords } from "./again.js";

const thread = () => [
  { role: "you", text: "q1" }, { role: "ai", text: "a1" },
  { role: "you", text: "q2" }, { role: "err", text: "reply lost", retry: { text: "q2" } },
];

test("a send stopped by a gate puts the removed records back in place", () => {
  for (const [start, count] of [[2, 2], [3, 1], [0, 2]]) {
    let msgs = thread();
    const seen = [];
    // The gate sees the thread without the records, then returns without starting.
    const started = sendAgain(() => msgs, start, count, () => seen.push(msgs.length), () => false);
    assert.equal(started, false);
    assert.deepEqual(msgs, thread(), `records ${start}+${count}`);
    assert.deepEqual(seen, [4 - count]);
  }
});

test("a started send keeps the records out and appends its own", () => {
  const msgs = thread();
  let busy = false;
  const send = () => {
    msgs.push({ role: "you", text: "q2" }, { role: "ai", text: "", streaming: true });
    busy = true;
  };
  assert.equal(sendAgain(() => msgs, 2, 2, send, () => busy), true);
  assert.deepEqual(msgs.map((m) => m.role), ["you", "ai", "you", "ai"]);
  assert.equal(msgs[3].streaming, true);
});

test("a send that starts a new conversation counts as started", () => {
  let msgs = thread();
  const fresh = [];
  const send = () => {
    msgs = fresh;
    msgs.push({ role: "you", text: "q2" });
  };
  assert.equal(sendAgain(() => msgs, 2, 2, send, () => false), true);
  assert.equal(msgs, fresh);
});

test("a send run later takes the same records out again, wherever they moved", () => {
  const msgs = thread();
  const records = msgs.slice(2, 4);
  msgs.unshift({ role: "you", text: "q0" }, { role: "ai", text: "a0" });
  let busy = false;
  const send = () => {
    msgs.push({ role: "you", text: "q2" }, { role: "ai", text: "", streaming: true });
    busy = true;
  };
  assert.equal(sendAgainRecords(() => msgs, records, send, () => busy), true);
  assert.deepEqual(msgs.map((m) => m.text), ["q0", "a0", "q1", "a1", "q2", ""]);
  // Records no longer in the thread: the send runs alone; one stopped again keeps them.
  const other = [{ role: "you", text: "x" }];
  let sent = 0;
  assert.equal(sendAgainRecords(() => other, records, () => sent++, () => false), false);
  assert.equal(sent, 1);
  const again = thread();
  assert.equal(sendAgainRecords(() => again, again.slice(2, 4), () => {}, () => false), false);
  assert.deepEqual(again, thread());
});

test("the send learns the place the records held, the same when it runs later in a moved thread", () => {
  const msgs = thread();
  const places = [];
  const send = (at) => places.push(at);
  sendAgain(() => msgs, 0, 2, send, () => false);
  const records = msgs.slice(2, 4);
  msgs.unshift({ role: "you", text: "q0" }, { role: "ai", text: "a0" });
  sendAgainRecords(() => msgs, records, send, () => false);
  // Records no longer in the thread: no place.
  sendAgainRecords(() => msgs, [{ role: "you", text: "gone" }], send, () => false);
  assert.deepEqual(places, [0, 4, undefined]);
});
