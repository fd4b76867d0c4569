import { test, describe, afterEach } from "node:test";
import assert from "node:assert/strict";
import * as S from "../stores.js";
import { PRUNE_DEFAULTS } from "../prune.js";
import { GUARD_DEFAULTS } from "../guard.js";

function memoryStorage(initial = {}) {
  const m = new Map(Object.entries(initial));
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => m.set(k, String(v)),
    removeItem: (k) => m.delete(k),
    get length() { return m.size; },
    key: (i) => [...m.keys()][i] ?? null,
    map: m,
  };
}
const brokenStorage = {
  getItem() { throw new Error("SecurityError"); },
  setItem() { throw new Error("QuotaExceededError"); },
};
const use = (s) => (globalThis.localStorage = s);

afterEach(() => delete globalThis.localStorage);

describe("switches", () => {
  test("on unless exactly \"0\"; developer diagnostics on only for exactly \"1\"", () => {
    const table = [[undefined, true, false], ["0", false, false], ["1", true, true], ["false", true, false], ["true", true, false], ["", true, false], [" 1", true, false]];
    for (const [v, on, dev] of table) {
      use(memoryStorage(v === undefined ? {} : { "corvl.pipeline": v, "corvl.liveData": v, "corvl.inputAssist": v, "corvl.tutorial": v, corvl_devcost: v }));
      assert.equal(S.pipelineOn(), on, `pipeline ${v}`);
      assert.equal(S.liveDataOn(), on);
      assert.equal(S.inputAssistOn(), on);
      assert.equal(S.tutorialEnabled(), on);
      assert.equal(S.devCostStored(), dev, `devcost ${v}`);
    }
  });

  test("unavailable storage: defaults on reads, writes silently skipped", () => {
    use(brokenStorage);
    assert.equal(S.tutorialEnabled(), true);
    assert.equal(S.thinkingBudget(), 2048);
    assert.equal(S.storedTheme(), "A");
    assert.deepEqual(S.getGuardOpts(), { ...GUARD_DEFAULTS });
    assert.doesNotThrow(() => S.writeSwitch(S.TUT_KEY, false));
    delete globalThis.localStorage;
    assert.equal(S.imageSize(), "1K");
    assert.doesNotThrow(() => S.writeKey("corvl.theme", "B"));
  });

  test("writeSwitch stores 1 and 0", () => {
    const s = use(memoryStorage());
    S.writeSwitch("corvl.pipeline", true);
    assert.equal(s.map.get("corvl.pipeline"), "1");
    S.writeSwitch("corvl.pipeline", false);
    assert.equal(S.pipelineOn(), false);
  });
});

describe("stored values", () => {
  test("thinking budget: whole tokens, at least 0, 2048 when unreadable", () => {
    const table = [[undefined, 2048], ["1000", 1000], ["0", 0], ["-5", 0], ["12.7", 12], ["-0.5", 0], ["abc", 2048], ["", 2048], ["4096tokens", 4096]];
    for (const [v, want] of table) {
      use(memoryStorage(v === undefined ? {} : { "corvl.thinkingBudget": v }));
      const got = S.thinkingBudget();
      assert.equal(got, want, `budget ${v}`);
      assert.ok(Number.isInteger(got) && !Object.is(got, -0));
    }
  });

  test("image size, upload dial and theme fall back to their defaults", () => {
    const sizes = [["4K", "4K"], ["512", "512"], ["1k", "1K"], ["8K", "1K"]];
    for (const [v, want] of sizes) {
      use(memoryStorage({ "corvl.imageSize": v }));
      assert.equal(S.imageSize(), want);
    }
    const dials = [["0", 0, 768, 0.7], ["4", 4, 2048, 0.85], ["5", 3, 1600, 0.82], ["-1", 3, 1600, 0.82], ["x", 3, 1600, 0.82]];
    for (const [v, step, maxDim, q] of dials) {
      use(memoryStorage({ "corvl.dev.dlsize": v }));
      assert.deepEqual(S.dlScale(), { maxDim, q, step }, `dial ${v}`);
    }
    for (const [v, want] of [["B", "B"], ["F", "F"], ["C", "A"], ["a", "A"]]) {
      use(memoryStorage({ "corvl.theme": v }));
      assert.equal(S.storedTheme(), want);
    }
  });

  test("pruning and guard options overlay the defaults; bad JSON gives the defaults", () => {
    const table = [
      [undefined, { ...PRUNE_DEFAULTS }],
      ['{"ctxPairs":999,"topicShift":false}', { ...PRUNE_DEFAULTS, ctxPairs: 999, topicShift: false }],
      ["{broken", { ...PRUNE_DEFAULTS }],
      ["[1,2]", { ...PRUNE_DEFAULTS }],
      ["null", { ...PRUNE_DEFAULTS }],
      ['"text"', { ...PRUNE_DEFAULTS }],
    ];
    for (const [v, want] of table) {
      use(memoryStorage(v === undefined ? {} : { "corvl.prune": v }));
      assert.deepEqual(S.getPruneOpts(), want, String(v));
    }
    const s = use(memoryStorage());
    S.saveGuardOpts({ enabled: false, scanText: true, scanImages: false });
    assert.deepEqual(JSON.parse(s.map.get("corvl.guard")), { enabled: false, scanText: true, scanImages: false });
    assert.deepEqual(S.getGuardOpts(), { enabled: false, scanText: true, scanImages: false });
    const opts = S.getPruneOpts();
    opts.ctxPairs = 2;
    assert.equal(PRUNE_DEFAULTS.ctxPairs, 4);
  });
});

describe("settings texts and slider positions", () => {
  test("slider positions of stored values and values of positions", () => {
    assert.equal(S.thinkIndex(1000), 2);
    assert.equal(S.thinkIndex(0), 0);
    assert.equal(S.thinkIndex(4096), 3);
    assert.equal(S.ctxIndex(8), 2);
    assert.equal(S.ctxIndex(5), 0);
    assert.equal(S.imageIndex("2K"), 2);
    assert.equal(S.ctxAt(3), 999);
    assert.equal(S.ctxAt(7), 4);
    assert.equal(S.thinkAt(9), 2048);
    assert.equal(S.imageAt(-1), "1K");
  });

  test("status lines", () => {
    assert.equal(S.pruneSavedText(999), "Saved — sending full history as context, from your next message.");
    assert.equal(S.pruneSavedText(8), "Saved — sending last 8 exchanges as context, from your next message.");
    assert.equal(S.thinkStatus(0), "reasoning depth: Off");
    assert.equal(S.thinkStatus(512), "reasoning depth: Low (512 thinking tokens)");
    assert.equal(S.thinkStatus(4096), "reasoning depth: Deep (4096 thinking tokens)");
    assert.equal(S.imageSizeStatus("1K"), "image size: 1K (default)");
    assert.equal(S.imageSizeStatus("2K"), "image size: 2K");
    assert.equal(S.guardSavedText(true), "Saved.");
    assert.equal(S.guardSavedText(false), "Privacy guard disabled.");
    assert.equal(S.dlLine(3), "1600px · q0.82");
    assert.deepEqual([0, 1, 2, 3, 4].map(S.dlTick), [0, 1, 1, 2, 2]);
  });

  test("thinkLabel bands", () => {
    const table = [[-1, "Off"], [0, "Off"], [1, "Low"], [512, "Low"], [513, "Balanced"], [2048, "Balanced"], [2049, "Deep"]];
    for (const [b, want] of table) assert.equal(S.thinkLabel(b), want);
  });
});
