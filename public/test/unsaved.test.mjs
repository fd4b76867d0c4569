import { test } from "node:test";
import assert from "node:assert/strict";
import { unsavedSet } from "../unsaved.js";

// A store that refuses while `full`, and a hand-driven timer.
function fixture(opts = {}) {
  const disk = new Map();
  const timers = [];
  const sizes = [];
  const store = { full: true };
  const set = unsavedSet({
    save: async (conv) => {
      if (store.full) throw new Error("No space left on device");
      disk.set(conv.id, structuredClone(conv));
    },
    onChange: (n) => sizes.push(n),
    later: (fn, ms) => (timers.push({ fn, ms }), timers.length),
    cancel: (t) => (timers[t - 1].fn = null),
    retryMs: 100,
    ...opts,
  });
  const fire = async () => {
    const due = timers.splice(0).filter((t) => t.fn);
    for (const t of due) await t.fn();
  };
  return { set, disk, store, timers, sizes, fire };
}

test("a conversation whose save failed is saved by a later retry, with what it holds by then", async () => {
  const f = fixture();
  const conv = { id: "a", messages: ["q"] };
  f.set.mark(conv);
  assert.deepEqual(f.timers.map((t) => t.ms), [100]);
  await f.fire();
  assert.equal(f.set.has("a"), true, "still full: stays marked");
  assert.equal(f.timers.length, 1, "and the retry is armed again");
  conv.messages.push("answer");
  f.store.full = false;
  await f.fire();
  assert.deepEqual(f.disk.get("a").messages, ["q", "answer"]);
  assert.equal(f.set.size, 0);
  assert.equal(f.timers.length, 0, "nothing left to retry");
  assert.equal(f.sizes.at(-1), 0, "the close is no longer held");
});

test("a flush saves every marked one it may, passes over a waiting one and forgets a gone one", async () => {
  const waiting = new Set(["busy"]);
  const gone = new Set(["deleted"]);
  const f = fixture({ wait: (c) => waiting.has(c.id), gone: (c) => gone.has(c.id) });
  for (const id of ["one", "busy", "deleted", "two"]) f.set.mark({ id });
  f.store.full = false;
  await f.set.flush();
  assert.deepEqual([...f.disk.keys()].sort(), ["one", "two"]);
  assert.equal(f.set.has("busy"), true);
  assert.equal(f.set.has("deleted"), false);
  waiting.clear();
  await f.fire();
  assert.deepEqual([...f.disk.keys()].sort(), ["busy", "one", "two"]);
  assert.equal(f.disk.has("deleted"), false);
});

test("a save that fails again while an older one of it is being retried keeps it marked", async () => {
  let release;
  const f = fixture({ save: (conv) => new Promise((ok) => (release = () => ok(conv))) });
  const conv = { id: "a" };
  f.set.mark(conv);
  const flushing = f.set.flush();
  f.set.mark(conv);  // the next save failed meanwhile
  release();
  await flushing;
  assert.equal(f.set.has("a"), true);
  f.set.forget("a");
  assert.equal(f.set.size, 0);
});

test("each unsaved conversation is listed with why its last save failed, for the close to name", async () => {
  const f = fixture();
  f.set.mark({ id: "a", title: "Trip plans" }, new Error("Is a directory"));
  f.set.mark({ id: "b", title: "" }, "the system keyring is locked");
  f.set.mark({ id: "c", title: "Later" });
  assert.deepEqual(f.set.list(), [
    { id: "a", title: "Trip plans", why: "Is a directory" },
    { id: "b", title: "", why: "the system keyring is locked" },
    { id: "c", title: "Later", why: "" },
  ]);
  await f.set.flush();  // still full: each now says so
  assert.deepEqual(f.set.list().map((u) => u.why), ["No space left on device", "No space left on device", "No space left on device"]);
  f.store.full = false;
  await f.set.flush();
  assert.deepEqual(f.set.list(), []);
});

test("a retry refused because the conversation was deleted meanwhile is forgotten, not kept unsaved", async () => {
  const gone = new Set();
  let refuse;
  const f = fixture({
    gone: (c) => gone.has(c.id),
    save: () => new Promise((_, no) => (refuse = () => no(new Error("conversation deleted")))),
  });
  f.set.mark({ id: "a", title: "Gone" }, "Is a directory");
  const flushing = f.set.flush();
  gone.add("a");  // deleted while its retry is on its way
  refuse();
  await flushing;
  assert.equal(f.set.size, 0);
  assert.equal(f.sizes.at(-1), 0, "the close is no longer held for it");
});
