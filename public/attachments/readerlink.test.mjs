// The window's side of the pictures' reader: what goes over the channel, its token on every
// message, and every way a reader can fail or go.
import { test } from "node:test";
import assert from "node:assert/strict";

import { CLOSED, ENDED, NOT_READY, READER_CHANNEL, makeReaderLink } from "./readerlink.js";

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
};

// One channel shared by the window and the fake reader; `sent` keeps the window's messages.
function setup({ openFails = false } = {}) {
  const sent = [];
  const calls = [];
  const timers = new Map();
  let next = 1;
  let ended = null;
  let port = null;
  let tokens = 0;
  const link = makeReaderLink({
    channel: (name) => {
      assert.equal(name, READER_CHANNEL);
      port = { closed: false, onmessage: null, postMessage: (m) => sent.push(structuredClone(m)), close() { this.closed = true; } };
      return port;
    },
    open: async (t) => {
      calls.push(["open", t]);
      if (openFails) throw "too many readers";
    },
    close: async (t) => calls.push(["close", t]),
    onEnded: (cb) => (ended = cb),
    token: () => `t${++tokens}`,
    startMs: 1000,
    clock: { setTimeout: (fn) => (timers.set(next, fn), next++), clearTimeout: (id) => timers.delete(id) },
  });
  const reader = (m) => port.onmessage?.({ data: m });
  return { link, sent, calls, reader, port: () => port, end: (t) => ended(t), fire: () => [...timers.values()].forEach((f) => f()) };
}

test("a reader is ready once it says so under its token; pictures go as data URLs or bytes, to be prepared or not, answers come by id", async () => {
  const { link, sent, calls, reader } = setup();
  const made = link();
  await flush();
  reader({ token: "other", kind: "ready" });
  reader({ token: "t1", kind: "ready" });
  const w = await made;
  assert.deepEqual(calls, [["open", "t1"]]);
  const a = w.recognize("data:image/png;base64,AAAA");
  const b = w.recognize(new Blob([new Uint8Array([1, 2, 3])], { type: "image/png" }), { prepare: true });
  await flush();
  const c = w.warm();
  assert.deepEqual(sent[0], { token: "t1", kind: "read", id: 1, image: "data:image/png;base64,AAAA", prepare: false });
  assert.deepEqual([sent[1].id, [...new Uint8Array(sent[1].image.bytes)], sent[1].image.type, sent[1].prepare], [2, [1, 2, 3], "image/png", true]);
  assert.deepEqual(sent[2], { token: "t1", kind: "warm", id: 3 });
  reader({ token: "t0", kind: "text", id: 2, text: "not ours" });
  reader({ token: "t1", kind: "error", id: 2, error: "bad picture" });
  reader({ token: "t1", kind: "text", id: 1, text: "Account 1234" });
  reader({ token: "t1", kind: "text", id: 3, text: "Valid until 12/30" });
  assert.deepEqual(await a, { data: { text: "Account 1234" } });
  await assert.rejects(b, /bad picture/);
  assert.deepEqual(await c, { data: { text: "Valid until 12/30" } });
});

test("a reader that ends, is closed, fails or never gets ready fails its callers with the reason", async () => {
  for (const how of ["ended", "closed", "failed", "timeout", "refused"]) {
    const { link, calls, reader, port, end, fire } = setup({ openFails: how === "refused" });
    const made = link();
    made.catch(() => {});
    await flush();
    if (how === "failed") reader({ token: "t1", kind: "failed", error: "no model" });
    if (how === "timeout" || how === "refused") {
      fire();
      await assert.rejects(made, how === "refused" ? /too many readers/ : new RegExp(NOT_READY));
      assert.deepEqual(calls, [["open", "t1"], ["close", "t1"]], how);
      assert.ok(port().closed, how);
      continue;
    }
    if (how === "failed") {
      await assert.rejects(made, /no model/);
      continue;
    }
    reader({ token: "t1", kind: "ready" });
    const w = await made;
    const reading = w.recognize("data:,x");
    await flush();
    if (how === "ended") end("t1");
    else w.terminate();
    await assert.rejects(reading, new RegExp(how === "ended" ? ENDED : CLOSED));
    assert.ok(w.gone && port().closed, how);
    await assert.rejects(w.recognize("data:,y"), new RegExp(how === "ended" ? ENDED : CLOSED));
    if (how === "closed") assert.deepEqual(calls.at(-1), ["close", "t1"]);
  }
});
