import { test, describe, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { Backend, findInvoke, isNative, textSlices, chatArgs, whole } from "../backend.js";

// A stand-in for the desktop layer: records calls, answers from a table, delivers events.
function fakeBridge({ replies = {}, failListen = null } = {}) {
  const calls = [];
  const listeners = new Map();
  const bridge = {
    calls,
    listeners,
    emit(name, payload) {
      for (const cb of listeners.get(name) || []) cb(payload);
    },
    core: {
      invoke(cmd, args) {
        calls.push(args === undefined ? [cmd] : [cmd, JSON.parse(JSON.stringify(args))]);
        const r = replies[cmd];
        if (r instanceof Error) return Promise.reject(r.message);
        return typeof r === "function" ? r(args, bridge) : Promise.resolve(r ?? null);
      },
    },
    event: {
      async listen(name, cb) {
        if (failListen === name) throw new Error(`cannot listen to ${name}`);
        const set = listeners.get(name) || new Set();
        set.add(cb);
        listeners.set(name, set);
        return () => set.delete(cb);
      },
    },
  };
  return bridge;
}

const liveListeners = (b) => [...b.listeners.values()].reduce((n, s) => n + s.size, 0);

afterEach(() => {
  delete globalThis.window;
});

describe("finding the bridge", () => {
  test("no window, or a window without a bridge: nothing, and every call rejects", async () => {
    assert.equal(findInvoke(), null);
    globalThis.window = {};
    assert.equal(isNative(), false);
    await assert.rejects(Backend.state(), (e) => e === "the native bridge is not available");
    await assert.rejects(Backend.accountReveal());
  });

  test("core section first, then top level, then the internal fallback", async () => {
    const seen = [];
    const make = (tag) => (cmd) => (seen.push(tag), Promise.resolve(cmd));
    globalThis.window = { __shell: { core: { invoke: make("core") }, invoke: make("top") }, __shellInternals: { invoke: make("int") } };
    await Backend.state();
    delete globalThis.window.__shell.core;
    await Backend.state();
    delete globalThis.window.__shell;
    await Backend.state();
    assert.deepEqual(seen, ["core", "top", "int"]);
  });

  test("a bridge that appears late is used from the next call", async () => {
    globalThis.window = {};
    await assert.rejects(Backend.state());
    globalThis.window.__shell = fakeBridge({ replies: { state: { ok: 1 } } });
    assert.deepEqual(await Backend.state(), { ok: 1 });
  });
});

describe("plain methods", () => {
  let b;
  beforeEach(() => {
    b = fakeBridge();
    globalThis.window = { __shell: b };
  });

  test("argument conversions and key order", async () => {
    const cases = [
      [() => Backend.appResumed(-5, 0), ["app_resumed", { hiddenMs: 0, force: false }]],
      [() => Backend.appResumed(1234.5, 1), ["app_resumed", { hiddenMs: 1235, force: true }]],
      [() => Backend.appResumed(), ["app_resumed", { hiddenMs: 0, force: false }]],
      [() => Backend.appResumed(Infinity, "x"), ["app_resumed", { hiddenMs: 0, force: true }]],
      [() => Backend.vaultSave({ id: "a" }), ["vault_save", { session: { id: "a" }, updated: null }]],
      [() => Backend.vaultSave({ id: "a" }, "5"), ["vault_save", { session: { id: "a" }, updated: null }]],
      [() => Backend.vaultSave({ id: "a" }, 17), ["vault_save", { session: { id: "a" }, updated: 17 }]],
      [() => Backend.saveImage("QUJD", "a.png", "image/png"), ["save_image", { data: "QUJD", filename: "a.png" }]],
      [() => Backend.accountRestore("w1 w2", ""), ["account_restore", { mnemonic: "w1 w2", force: false }]],
      [() => Backend.accountNew(), ["account_new", { force: false }]],
      [() => Backend.invoice(10, null, 1), ["invoice", { usd: 10, method: null, testnet: true }]],
      [() => Backend.setMixnetPerf(193, 15, 19, true), ["set_mixnet_perf", { coverMs: 193, mixMs: 15, sendMs: 19, continuous: true }]],
      [() => Backend.smartDetect(["t"], ["l"]), ["smart_detect", { texts: ["t"], labels: ["l"] }]],
      [() => Backend.ocr("QQ=="), ["ocr_scan", { image: "QQ==" }]],
      [() => Backend.vaultList(), ["vault_list"]],
      [() => Backend.mixnetRoute(), ["mixnet_route"]],
    ];
    for (const [run, expected] of cases) {
      b.calls.length = 0;
      await run();
      assert.deepEqual(b.calls, [expected]);
      assert.deepEqual(Object.keys(b.calls[0][1] || {}), Object.keys(expected[1] || {}));
    }
  });

  test("an absent unchanged value leaves its key out", async () => {
    await Backend.setServer();
    assert.deepEqual(b.calls, [["set_server", {}]]);
  });

  test("the core's rejection text comes through unchanged", async () => {
    globalThis.window = { __shell: fakeBridge({ replies: { collect: new Error("no account — create one first") } }) };
    await assert.rejects(Backend.collect(), (e) => e === "no account — create one first");
  });

  test("credit rejects without calling the core", async () => {
    await assert.rejects(Backend.credit(5), { message: "this build uses real payments — pick an amount to raise an invoice" });
    assert.equal(b.calls.length, 0);
  });

  test("whole rounds halves up and never goes below 0", () => {
    const table = [[2.5, 3], [-0.4, 0], [-7, 0], [null, 0], ["12", 12], ["x", 0], [NaN, 0], [-Infinity, 0]];
    for (const [x, want] of table) assert.equal(whole(x), want, `whole(${x})`);
  });
});

describe("chat", () => {
  test("slices: 100 units as 24,24,24,24,4; 4000 as 40 of 100; never more than 40 parts", () => {
    assert.deepEqual(textSlices("x".repeat(100)).map((s) => s.length), [24, 24, 24, 24, 4]);
    const big = textSlices("y".repeat(4000));
    assert.equal(big.length, 40);
    assert.ok(big.every((s) => s.length === 100));
    for (const n of [0, 1, 23, 24, 25, 961, 4001, 9999]) {
      const text = Array.from({ length: n }, (_, i) => String.fromCharCode(97 + (i % 26))).join("");
      const parts = textSlices(text);
      assert.equal(parts.join(""), text);
      assert.ok(parts.length <= 40, `n=${n}`);
    }
  });

  test("conversions of the chat body", () => {
    const args = chatArgs({ model: "m", messages: [], maxTokens: 5, free: 1, live: "", thinkingBudget: "512", bigReply: null, retry: true, imageSize: 2, turn: "t1" });
    assert.deepEqual(Object.keys(args), ["model", "messages", "maxTokens", "free", "live", "thinkingBudget", "bigReply", "retry", "imageSize", "turn"]);
    assert.deepEqual(args, { model: "m", messages: [], maxTokens: 5, free: true, live: false, thinkingBudget: null, bigReply: false, retry: true, imageSize: null, turn: "t1" });
    assert.equal(chatArgs({}).turn, null);
  });

  test("phases, deltas in order, done with the reply, listeners removed", async () => {
    const b = fakeBridge({
      replies: {
        chat: (args, bridge) => {
          bridge.emit("chat-sent");
          bridge.emit("image-progress", { done: 1, total: 2 });
          return Promise.resolve({ text: "z".repeat(50), usage: {} });
        },
      },
    });
    globalThis.window = { __shell: b };
    const log = [];
    await Backend.chat({ model: "m", messages: [] }, {
      onPhase: (name, p) => log.push(["phase", name, p]),
      onDelta: (t) => log.push(["delta", t.length]),
      onDone: (r) => log.push(["done", r.text.length]),
      onError: (t) => log.push(["error", t]),
    });
    assert.deepEqual(log, [
      ["phase", "sent", undefined],
      ["phase", "image", { done: 1, total: 2 }],
      ["phase", "receiving", undefined],
      ["delta", 24], ["delta", 24], ["delta", 2],
      ["done", 50],
    ]);
    assert.equal(liveListeners(b), 0);
  });

  test("an empty or missing text goes straight to done; a null reply gives an empty object", async () => {
    for (const reply of [{ text: "" }, { usage: {} }, null]) {
      globalThis.window = { __shell: fakeBridge({ replies: { chat: () => Promise.resolve(reply) } }) };
      const log = [];
      await Backend.chat({}, { onDelta: () => log.push("delta"), onDone: (r) => log.push(r), onError: (t) => log.push(t) });
      assert.deepEqual(log, [reply ?? {}]);
    }
  });

  test("failures reach onError once, done is not called, and listeners are removed", async () => {
    const scenarios = [
      ["core rejection", { replies: { chat: new Error("not enough CORVL") } }, {}, "not enough CORVL"],
      ["failed subscription", { failListen: "chat-redeeming" }, {}, "cannot listen to chat-redeeming"],
      ["throwing onDelta", { replies: { chat: () => Promise.resolve({ text: "abc" }) } }, { onDelta() { throw new Error("view gone"); } }, "view gone"],
    ];
    for (const [name, opts, override, expected] of scenarios) {
      const b = fakeBridge(opts);
      globalThis.window = { __shell: b };
      const log = [];
      await Backend.chat({}, {
        onPhase: () => {},
        onDelta: () => {},
        onDone: () => log.push("done"),
        onError: (t) => log.push(t),
        ...override,
      });
      assert.deepEqual(log, [expected], name);
      assert.equal(liveListeners(b), 0, name);
    }
  });

  test("without onPhase no chat event is subscribed", async () => {
    const b = fakeBridge({ replies: { chat: () => Promise.resolve({ text: "hi" }) } });
    globalThis.window = { __shell: b };
    await Backend.chat({}, { onDelta() {}, onDone() {}, onError() {} });
    assert.equal(b.listeners.size, 0);
  });
});

describe("events", () => {
  test("upload progress reaches onProgress, a throwing callback is discarded, listener removed on failure too", async () => {
    const b = fakeBridge({
      replies: {
        upload_pipeline: (args, bridge) => {
          bridge.emit("upload-progress", 100);
          bridge.emit("upload-left", 2);
          bridge.emit("upload-progress", 200);
          return args.uploadId === "bad" ? Promise.reject("request rejected: full") : Promise.resolve({ ok: true });
        },
      },
    });
    globalThis.window = { __shell: b };
    const seen = [];
    const onProgress = (n) => {
      seen.push(n);
      if (n === 100) throw new Error("ignored");
    };
    const left = [];
    assert.deepEqual(await Backend.uploadPipeline("u1", ["AA=="], onProgress, (n) => left.push(n)), { ok: true });
    assert.deepEqual(b.calls, [["upload_pipeline", { uploadId: "u1", chunks: ["AA=="] }]]);
    await assert.rejects(Backend.uploadPipeline("bad", [], onProgress), (e) => e === "request rejected: full");
    assert.deepEqual(seen, [100, 200, 100, 200]);
    assert.deepEqual(left, [2]);
    assert.equal(liveListeners(b), 0);
  });

  test("mixnet phases: callback errors are discarded; no event interface gives a no-op unsubscribe", async () => {
    const b = fakeBridge();
    globalThis.window = { __shell: b };
    const seen = [];
    const off = await Backend.onMixnetPhase((p) => {
      seen.push(p.step);
      throw new Error("ignored");
    });
    b.emit("mixnet-phase", { step: "keys" });
    b.emit("mixnet-phase", { step: "online" });
    assert.deepEqual(seen, ["keys", "online"]);
    off();
    assert.equal(liveListeners(b), 0);
    globalThis.window = { __shell: { core: b.core } };
    const noop = await Backend.onMixnetPhase(() => {});
    assert.equal(typeof noop, "function");
    noop();
  });
});
