import { test, describe } from "node:test";
import assert from "node:assert/strict";
import * as R from "../route.js";

describe("timing settings", () => {
  test("rate conversions and defaults", () => {
    assert.deepEqual(R.MIXPERF_DEFAULT, { coverMs: 193, mixMs: 15, sendMs: 19, continuous: true });
    assert.equal(R.mbpsToMs(0), R.mbpsToMs(0.01)); // floor of 0.01 Mbps
    assert.equal(R.msToMbps(0), R.msToMbps(1)); // floor of 1 ms
  });

  test("stored records fall back field by field; numbers become whole milliseconds ≥ 0", () => {
    const D = R.MIXPERF_DEFAULT;
    const table = [
      [null, D],
      ["not json", D],
      ["[1,2]", D],
      ["null", D],
      ['{"mixMs":0}', { ...D, mixMs: 0 }],
      ['{"continuous":false}', { ...D, continuous: false }],
      ['{"continuous":"false"}', D],
      ['{"coverMs":0,"sendMs":"20"}', D],
      ['{"coverMs":250.6,"mixMs":-4,"sendMs":0.4}', { ...D, coverMs: 251, mixMs: 0 }],
      ['{"coverMs":-50,"mixMs":12.5,"sendMs":40}', { ...D, mixMs: 13, sendMs: 40 }],
    ];
    for (const [raw, want] of table) assert.deepEqual(R.readMixPerf(raw), want, String(raw));
  });

  test("slider scales", () => {
    const D = R.MIXPERF_DEFAULT;
    assert.deepEqual([R.coverSlider(D.coverMs), D.mixMs, R.sendSlider(D.sendMs)], [10, 15, 100]);
    assert.equal(R.mbpsLabel(R.sendFromSlider(100)), "1.02 Mbps");
    assert.deepEqual([R.sendFromSlider(200), R.mbpsLabel(R.sendFromSlider(200))], [10, "1.93 Mbps"]);
    assert.deepEqual([R.sendFromSlider(10), R.coverFromSlider(1), R.coverFromSlider(100)], [193, 1930, 19]);
    assert.equal(R.mbpsLabel(R.coverFromSlider(10)), "0.10 Mbps");
    // Clamped to the range and snapped to the step of 5 (17 ms is 1.14 Mbps: 114 → 115).
    assert.deepEqual([R.sendSlider(1), R.sendSlider(100000), R.sendSlider(17)], [200, 10, 115]);
    assert.deepEqual([R.coverSlider(1), R.coverSlider(1e6)], [100, 1]);
    assert.deepEqual(R.perfFromControls(10, 0, 200, false), { coverMs: 193, mixMs: 0, sendMs: 10, continuous: false });
  });
});

describe("connection sheet texts", () => {
  test("median of numbers, not of texts", () => {
    assert.equal(R.median([900, 1000, 80]), 900);
    assert.equal(R.median([5, 40, 100, 300]), 100); // floor(k / 2) of the sorted list
    assert.equal(R.median([]), null);
    const s = R.pingSummary([1200, 95, 310, 1000, 87]);
    assert.equal(s.result, "87 ms · 95 ms · 310 ms · 1000 ms · 1200 ms — median 310 ms");
    assert.equal(s.status, "mixnet ping: median 310 ms over 5 samples");
    assert.equal(R.pingSummary([]).result, "no reply");
  });

  test("status, session age, round-trip", () => {
    assert.deepEqual(R.connStatus("ok", true, 0), { text: "connected · 5 hops", tone: "ok" });
    assert.deepEqual(R.connStatus("ok", false, 0), { text: "connecting…", tone: "wait" });
    assert.deepEqual(R.connStatus("reconnecting", false, 7), { text: "reconnecting · 7 s", tone: "wait" });
    assert.equal(R.connStatus("offline", true, 3).text, "offline");
    const now = 1_000_000_000;
    assert.equal(R.sessionAge(0, now), "—");
    assert.equal(R.sessionAge(now - 29_000, now), "new · under a minute");
    assert.equal(R.sessionAge(now - 40_000, now), "current · 1 min old");
    assert.equal(R.sessionAge(now - 150_000, now), "current · 3 min old");
    assert.deepEqual([R.rttText(0), R.rttText(1234)], ["—", "1.2 s"]);
  });
});

describe("route state", () => {
  test("chip: first matching row", () => {
    const base = { everConnected: true, mixState: "ok", mixConnected: true, mixOn: true, secs: 4 };
    const table = [
      [{}, "ok", "Mixnet connected"],
      [{ mixState: "checking" }, "wake", "Checking route…"],
      [{ mixState: "reconnecting" }, "wake", "Reconnecting · 4 s"],
      [{ mixState: "offline" }, "bad", "Mixnet offline — tap to retry"],
      [{ mixConnected: false }, "bad", "Mixnet offline — tap to retry"],
      [{ everConnected: false, mixState: "reconnecting", mixConnected: false }, null, "Mixnet connecting…"],
    ];
    for (const [over, look, text] of table) assert.deepEqual(R.chipState({ ...base, ...over }), { look, text }, JSON.stringify(over));
    assert.equal(R.chipState({ everConnected: false, mixConnected: false, mixOn: false }), null);
  });

  test("retry schedule, countdown and elapsed seconds", () => {
    assert.deepEqual([0, 1, 2, 3, 4, 9].map(R.retryDelaySecs), [15, 30, 60, 120, 120, 120]);
    assert.deepEqual([R.countdownLeft(15000, 0), R.countdownLeft(15000, 1), R.countdownLeft(15000, 14001), R.countdownLeft(15000, 20000)], [15, 15, 1, 0]);
    assert.deepEqual([R.routeSecs(0, 5000), R.routeSecs(1000, 500), R.routeSecs(1000, 3600)], [0, 0, 3]);
  });

  test("pause texts", () => {
    const table = [[20000, "20 s"], [29999, "30 s"], [30000, "1 min"], [45000, "1 min"], [95000, "2 min"]];
    for (const [ms, dur] of table) assert.equal(R.pauseDuration(ms), dur, String(ms));
    assert.match(R.pauseWhy(20000), /^The app was paused in the background for 20 s, so the anonymous route was dropped — on purpose/);
    assert.equal(R.resumeWhy(19999, false, false), null);
    assert.equal(R.resumeWhy(20000, false, false), R.pauseWhy(20000));
    assert.match(R.resumeWhy(0, true, false), /^Rebuilding the route on request/);
    assert.match(R.resumeWhy(0, true, true), /^Retrying the route automatically/);
  });

  test("overlay labels share the connecting screen's texts; its lines take about 1.8 s", () => {
    assert.deepEqual(["keys", "client", "gateway", "cover"].map((k) => R.PHASE_LABEL[k]), R.CONN_STEPS.slice(0, 4));
    for (const t of R.CONN_STEPS.slice(0, 4)) {
      const ms = R.connLineMs(t);
      assert.ok(ms > 1500 && ms < 2200, `${t}: ${ms}`);
    }
  });
});

describe("route display", () => {
  test("flags only for two ASCII letters", () => {
    const table = [["ch", "🇨🇭"], ["DE", "🇩🇪"], ["??", ""], ["", ""], [null, ""], ["USA", ""], ["1A", ""], ["ÄÖ", ""], ["d", ""]];
    for (const [code, flag] of table) assert.equal(R.flagOf(code), flag, String(code));
  });

  test("edge labels and titles", () => {
    assert.equal(R.edgeLabel(null), "");
    assert.equal(R.edgeLabel({ id: "", country: "DE" }), "");
    assert.equal(R.edgeLabel({ id: "abc", country: "", host: "" }), "•");
    assert.equal(R.edgeLabel({ id: "abc", country: "SE" }), "🇸🇪");
    assert.equal(R.edgeTitle("entry", null), "entry: not connected yet");
    assert.equal(R.edgeTitle("exit", { id: "K1", country: "", host: "" }), "exit: location unknown\nK1");
    assert.equal(R.edgeTitle("entry", { id: "K1", country: "CH", host: "gw.example" }), "entry: CH · gw.example\nK1");
    assert.equal(R.shortId("ABCDEFGHIJKLMNOP"), "ABCDEF…MNOP");
    assert.equal(R.shortId(""), "");
  });
});

describe("entry-gateway picker", () => {
  test("second keyboard-layout reading", () => {
    const table = [["тньд", "nyml"], ["1.2", "1/2"], ["swiss", null], ["", null], ["їієґў", "]s'\\]"], ["ςερ", "wer"], ["/'", "qw"], ["ضص", "qw"]];
    for (const [text, want] of table) assert.equal(R.latinize(text), want, text);
    for (const [typed, keys] of R.LAYOUTS) assert.equal(Array.from(typed).length, Array.from(keys).length, typed);
  });

  test("IP-looking hosts need a dotted quad or a colon", () => {
    const table = [["1.2.3.4", true], ["2001:db8::41", true], ["::1", true], ["123", false], ["1.2.3", false], ["cafe", false], ["deadbeef", false], ["gw.example", false], ["", false]];
    for (const [host, ip] of table) assert.equal(R.isIpHost(host), ip, host);
    assert.equal(R.gwHasHostname({ host: "cafe" }), true);
    assert.equal(R.gwHasHostname({ host: "10.0.0.1" }), false);
    assert.deepEqual([R.gwHasLocation({ country: "??" }), R.gwHasLocation({ country: "" }), R.gwHasLocation({ country: "NL" })], [false, false, true]);
  });

  const gw = (i, over = {}) => ({ id: `ID${String(i).padStart(4, "0")}xyz`, country: "DE", host: `gw-${i}.example`, ips: ["10.0.0.1"], moniker: `Node ${i}`, entry: true, ...over });

  test("filter over country, moniker, host, id and addresses, with the second reading", () => {
    const all = [
      gw(1, { country: "CH" }),
      gw(2, { moniker: "Nymly" }),
      gw(3, { host: "", ips: ["1.2.3.4"] }),
      gw(4, { country: "", ips: ["2001:db8::7"] }),
      gw(5, { host: "1/2.example" }),
    ];
    const ids = (v) => v.rows.map((g) => g.id.slice(2, 6));
    assert.deepEqual(ids(R.gwView(all, " ch ", {})), ["0001"]);
    assert.deepEqual(ids(R.gwView(all, "1.2.3", {})), ["0003"]);
    assert.deepEqual(ids(R.gwView(all, "DB8", {})), ["0004"]);
    assert.deepEqual(ids(R.gwView(all, "id0002", {})), ["0002"]);
    const cyr = R.gwView(all, "тньд", {});
    assert.deepEqual(ids(cyr), ["0002"]);
    assert.equal(cyr.status, "5 entry gateways · 1 match “тньд” (read as “nyml”)");
    assert.deepEqual(ids(R.gwView(all, "1.2", {})), ["0003", "0005"]);
  });

  test("options hide nodes, the list stops at 300 rows, the status says so", () => {
    const all = Array.from({ length: 450 }, (_, i) => gw(i, i < 40 ? { host: `10.1.0.${i}` } : i < 50 ? { country: "??" } : {}));
    const plain = R.gwView(all, "", { loc: false, host: false });
    assert.equal(plain.rows.length, 300);
    assert.equal(plain.status, "450 entry gateways · showing first 300");
    const hosts = R.gwView(all, "", { host: true });
    assert.equal(hosts.status, "450 entry gateways · 40 hidden · showing first 300");
    assert.equal(R.gwView(all, "", { host: true, loc: true }).hidden, 50);
    const few = R.gwView(all, "gw-44", { loc: true }); // gw-44 itself has no location; gw-440 to gw-449 match
    assert.equal(few.status, "450 entry gateways · 10 hidden · 10 match “gw-44”");
  });

  test("stored options", () => {
    assert.deepEqual(R.readGwOpts(null), { loc: false, host: false });
    assert.deepEqual(R.readGwOpts("{bad"), { loc: false, host: false });
    assert.deepEqual(R.readGwOpts('{"loc":true,"host":1}'), { loc: true, host: false });
  });
});

describe("route attempts", () => {
  test("a step earlier than the console's last one starts a new attempt", () => {
    const table = [
      ["", "keys", false],
      ["directory", "keys", false],
      ["keys", "client", false],
      ["cover", "server", false],
      ["reuse", "server", false],
      ["server", "server", false],  // the fallback addresses of one check
      ["server", "keys", true],
      ["server", "directory", true],
      ["cover", "keys", true],
      ["reuse", "gateway", true],
      ["server", "online", false],
      ["failed", "keys", false],
    ];
    for (const [last, step, want] of table) assert.equal(R.startsNewAttempt(last, step), want, `${last} → ${step}`);
  });

  test("the route check's report of its connect's failure is the same failure", () => {
    const table = [
      ["refused", { step: "failed", detail: "refused", srv: false }, true],
      ["refused", { step: "failed", detail: "other", srv: false }, false],
      ["refused", { step: "failed", detail: "refused", srv: true }, false],
      ["refused", { step: "failed", detail: "refused" }, false],  // a second connect's own report
      [null, { step: "failed", detail: "refused", srv: false }, false],
      ["", { step: "failed", srv: false }, true],
      ["refused", { step: "online", detail: "refused", srv: false }, false],
    ];
    for (const [prev, p, want] of table) assert.equal(R.repeatsConnectFailure(prev, p), want, JSON.stringify([prev, p]));
  });
});
