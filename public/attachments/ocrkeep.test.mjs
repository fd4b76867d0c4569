// The OCR worker's residency: its idle end, the release by the switches, and the scans it holds.
import { test } from "node:test";
import assert from "node:assert/strict";

import { makeOcrKeeper } from "./ocrkeep.js";

const IDLE = 1000;

// A clock the test moves by hand.
function manualClock() {
  let now = 0;
  let next = 1;
  const timers = new Map();
  return {
    setTimeout: (fn, ms) => (timers.set(next, { at: now + ms, fn }), next++),
    clearTimeout: (id) => timers.delete(id),
    advance(ms) {
      now += ms;
      for (const [id, t] of [...timers].sort((a, b) => a[1].at - b[1].at)) {
        if (t.at > now || !timers.has(id)) continue;
        timers.delete(id);
        t.fn();
      }
    },
    pending: () => timers.size,
  };
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
};

// A keeper over workers that are numbered as they are made; `ended` lists the ended ones.
function setup({ wanted = () => true, fail = 0 } = {}) {
  const clock = manualClock();
  const made = [];
  const ended = [];
  let failures = fail;
  const keeper = makeOcrKeeper({
    create: async () => {
      if (failures > 0) {
        failures -= 1;
        throw new Error("no worker");
      }
      const w = { n: made.length + 1, lost: false };
      made.push(w);
      return w;
    },
    end: (w) => ended.push(w.n),
    idleMs: IDLE,
    wanted: () => wanted(),
    lost: (w) => w.lost,
    clock,
  });
  return { keeper, clock, made, ended };
}

// A call holding the worker until the test lets it go.
function holding(keeper) {
  let finish;
  const gate = new Promise((r) => (finish = r));
  const got = keeper.use(async (w) => (await gate, w.n));
  return { got, finish };
}

test("an unused worker ends after the idle time; a sign of intent starts it again and restarts the time", async () => {
  const { keeper, clock, made, ended } = setup();
  await keeper.warm();
  assert.equal(keeper.status(), "ready");
  clock.advance(IDLE - 1);
  await keeper.warm(); // a drag entered: the time starts again
  clock.advance(IDLE - 1);
  await flush();
  assert.deepEqual(ended, []);
  clock.advance(1);
  await flush();
  assert.deepEqual(ended, [1]);
  assert.equal(keeper.status(), "none");
  assert.equal(await keeper.use(async (w) => w.n), 2, "the next scan gets a new worker");
  assert.equal(made.length, 2);
});

test("callers while the worker loads share one creation", async () => {
  const { keeper, made } = setup();
  const [a, b, c] = await Promise.all([keeper.warm(), keeper.use(async (w) => w), keeper.warm()]);
  assert.equal(made.length, 1);
  assert.ok(a === b && b === c);
});

test("a scan under way is not cut off: the release, or the idle time passing, ends the worker only after it", async () => {
  for (const how of ["release", "idle"]) {
    const { keeper, clock, ended } = setup();
    await keeper.warm();
    const scan = holding(keeper);
    await flush();
    if (how === "release") keeper.release();
    else clock.advance(IDLE * 5);
    await flush();
    assert.deepEqual(ended, [], how);
    scan.finish();
    assert.equal(await scan.got, 1, how);
    await flush();
    if (how === "idle") {
      assert.deepEqual(ended, [], "the idle time starts when the scan ends");
      clock.advance(IDLE);
      await flush();
    }
    assert.deepEqual(ended, [1], how);
  }
});

test("a scan that finds the worker ending waits for a new one; the ending one goes after its scan", async () => {
  const { keeper, ended } = setup();
  await keeper.warm();
  const old = holding(keeper);
  await flush();
  keeper.release();
  assert.equal(keeper.status(), "none");
  const next = holding(keeper);
  next.finish();
  assert.equal(await next.got, 2);
  assert.deepEqual(ended, []);
  old.finish();
  assert.equal(await old.got, 1);
  await flush();
  assert.deepEqual(ended, [1]);
});

test("a release while the worker loads ends it once loaded, and a scan then gets another", async () => {
  const { keeper, ended, made } = setup();
  const loading = keeper.warm();
  assert.equal(keeper.status(), "loading");
  keeper.release();
  await loading;
  await flush();
  assert.deepEqual(ended, [1]);
  assert.equal(await keeper.use(async (w) => w.n), 2);
  assert.equal(made.length, 2);
});

test("with nothing to be read, the worker ends as its last scan ends instead of idling", async () => {
  let on = true;
  const { keeper, clock, ended } = setup({ wanted: () => on });
  await keeper.warm();
  const scan = holding(keeper);
  await flush();
  on = false;
  scan.finish();
  await scan.got;
  await flush();
  assert.deepEqual(ended, [1]);
  assert.equal(clock.pending(), 0, "no idle timer is left");
});

test("a failed creation fails its callers and the next call tries again", async () => {
  const { keeper, clock, made } = setup({ fail: 1 });
  await assert.rejects(keeper.use(async (w) => w), /no worker/);
  assert.equal(keeper.status(), "none");
  assert.equal(clock.pending(), 0);
  assert.equal((await keeper.warm()).n, 1);
  assert.equal(made.length, 1);
});

test("releasing with no worker, or twice, ends nothing more", async () => {
  const { keeper, ended } = setup();
  keeper.release();
  await keeper.warm();
  keeper.release();
  keeper.release();
  await flush();
  assert.deepEqual(ended, [1]);
});

test("a quiet call (the start's own read) holds the worker but leaves its idle time running", async () => {
  for (const readMs of [IDLE / 2, IDLE * 2]) {
    const { keeper, clock, ended } = setup();
    await keeper.warm(); // the start
    const read = keeper.use(() => new Promise((r) => clock.setTimeout(r, readMs)), { quiet: true });
    await flush();
    clock.advance(readMs);
    await read;
    await flush();
    if (readMs < IDLE) {
      assert.deepEqual(ended, [], "not yet");
      clock.advance(IDLE - readMs);
      await flush();
    }
    assert.deepEqual(ended, [1], `the idle time counted from the start, read of ${readMs} ms`);
  }
});

test("a worker lost (its process ended) is replaced at the next call and ended, once its calls are done", async () => {
  const { keeper, made, ended } = setup();
  await keeper.warm();
  const scan = holding(keeper);
  await flush();
  made[0].lost = true;
  assert.equal(await keeper.use(async (w) => w.n), 2, "the next scan gets a new worker");
  assert.deepEqual(ended, [], "the lost one is still held");
  scan.finish();
  await scan.got;
  await flush();
  assert.deepEqual(ended, [1]);
  assert.equal((await keeper.warm()).n, 2, "the new one stays");
});
