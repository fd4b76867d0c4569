// Benchmark (not a test; run by hand): the first picture dropped on a fresh window against the
// next ones, from the drop to the end of its content scan, with the machine's load beside it.
//   tests/e2e/run.sh tests/e2e/ocr.bench.mjs
// OCR_BENCH_WAITS (default "0,5000") the pauses in ms after the window is ready before the first
// drag enters, one fresh window each; OCR_BENCH_LATER (default 2) the pictures dropped after it.
// Then one more fresh window left alone until its worker has ended unused (about two minutes;
// OCR_BENCH_RELEASED=0 leaves it out), where the first picture is dropped 1 s after its drag
// entered, which starts the worker again.
// Goals: the first scan takes at most twice as long as a later one; after the release, at most
// three times.
import { readFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { after, it } from "node:test";

import { AppWindow, TERMS_ACCEPTED, TUTORIAL_OFF, appEnv, freshHome, startSandbox, until } from "./harness.mjs";

const waits = (process.env.OCR_BENCH_WAITS || "0,5000").split(",").map(Number).filter((n) => n >= 0);
const later = Number(process.env.OCR_BENCH_LATER || 2);
const released = process.env.OCR_BENCH_RELEASED !== "0";
const picture = readFileSync(join(import.meta.dirname, "fixtures", "card.png")).toString("base64");

let s = null;
let sandbox = null;
after(async () => {
  await s?.stop();
  sandbox?.stop();
});

// Drags the picture in and drops it `leadMs` later as a person would; the page notes when its
// scan ends. [ms from the drop to the scan's end, ms since the page started at the drop, whether
// the OCR worker had been started before the drag].
async function dropAndScan(name, leadMs) {
  const [t0, started] = await s.runAsync(
    `const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], arguments[1], { type: "image/png" }));
    const main = document.getElementById("main");
    Promise.all(["shell/state.js", "attachments/ocr.js"].map((p) => import(new URL(p, location.href)))).then(([{ state: st }, ocr]) => {
    const started = ocr.ocrStarted();
    main.dispatchEvent(new DragEvent("dragenter", { dataTransfer: dt, bubbles: true, cancelable: true }));
    setTimeout(() => {
      window.__scanned = null;
      const t0 = performance.now();
      main.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
      const look = () => {
        const f = st.pendingFile;
        if (f && f.name === arguments[1] && f.scan && f.scan.state !== "scanning") window.__scanned = performance.now() - t0;
        else setTimeout(look, 10);
      };
      look();
      done([t0, started]);
    }, arguments[2]);
    });`,
    picture,
    name,
    leadMs
  );
  const ms = await until(() => s.run("return window.__scanned"), `the scan of ${name}`, { timeoutMs: 300000, stepMs: 50 });
  await s.run("document.querySelector(\"#attachRow [data-click='clearImage']\")?.click()");
  return [ms, t0, started];
}

const fmt = (x) => (typeof x === "number" ? `${x.toFixed(0)} ms` : String(x));
const load = () => loadavg().map((x) => x.toFixed(1)).join(", ");

const ocrModule = `import(new URL("attachments/ocr.js", location.href))`;

it("first dropped picture against the next ones in a fresh window", { timeout: 30 * 60 * 1000 }, async () => {
  const rows = [];
  const cases = waits.map((wait) => ({ wait, leadMs: 500 }));
  if (released) cases.push({ wait: "release", leadMs: 1000 });
  for (const { wait, leadMs } of cases) {
    const home = freshHome(`ocr-bench-${wait}`);
    sandbox = await startSandbox(home);
    s = new AppWindow(`ocr-bench-${wait}`);
    await s.launchWithSettings({ env: appEnv(home, sandbox.vars), settings: { ...TUTORIAL_OFF, ...TERMS_ACCEPTED } });
    await s.ready();
    // When the worker the start began is ready (awaiting it starts nothing new).
    await s.run(`${ocrModule}.then((ocr) => ocr.ocrStarted() && ocr.ensureOcr()).then((w) => { if (w) window.__ocrReadyAt = performance.now(); })`);
    await s.closeSheets();
    let releasedAt = null;
    if (wait === "release") {
      await until(() => s.run("return window.__ocrReadyAt ?? null"), "the worker to be ready", { timeoutMs: 300000 });
      await until(() => s.runAsync(`${ocrModule}.then((ocr) => done(!ocr.ocrStarted()))`), "the worker to end unused",
        { timeoutMs: 600000, stepMs: 500 });
      releasedAt = await s.run("return performance.now()");
    } else if (wait) await s.runAsync("setTimeout(() => done(true), arguments[0])", wait);
    const loadBefore = load();
    const times = [];
    for (let k = 0; k <= later; k++) times.push(await dropAndScan(`card-${k}.png`, k === 0 ? leadMs : 500));
    const readyAt = await s.run("return window.__ocrReadyAt ?? null");
    rows.push({ wait, leadMs, times, readyAt, releasedAt, loadBefore, loadAfter: load() });
    await s.stop();
    sandbox.stop();
    s = sandbox = null;
  }
  console.log("\nfirst dropped picture (card.png) against the next ones (each 0.5 s after its drag entered)");
  for (const { wait, leadMs, times, readyAt, releasedAt, loadBefore, loadAfter } of rows) {
    const [first, ...rest] = times.map((t) => t[0]);
    const next = rest.filter((x) => typeof x === "number");
    const ratio = typeof first === "number" && next.length ? first / Math.min(...next) : NaN;
    const goal = wait === "release" ? 3 : 2;
    const when = wait === "release"
      ? `after the worker ended unused (${fmt(releasedAt)} after the page started; ready ${fmt(readyAt)} after it), dropped ${leadMs} ms after its drag entered`
      : `first drag ${wait} ms after the window was ready (dropped ${fmt(times[0][1])} after the page started, ` +
        `worker ${times[0][2] ? "already started" : "not started"} before it, ready ${fmt(readyAt)} after the page started)`;
    console.log(
      `${when}: first ${fmt(first)}, then ${rest.map(fmt).join(", ")}; first against the quickest later one ${ratio.toFixed(2)}x ` +
        `(${ratio <= goal ? "within" : "OVER"} ${goal}x); load ${loadBefore} before, ${loadAfter} after`
    );
  }
});
