// Benchmark (not a test; run by hand): the first picture dropped on a fresh window against the
// next ones, from the drop to the end of its content scan, with the machine's load beside it.
//   tests/e2e/run.sh tests/e2e/ocr.bench.mjs
// OCR_BENCH_WAITS (default "0,5000") the pauses in ms after the window is ready before the first
// drag enters, one fresh window each; OCR_BENCH_LATER (default 2) the pictures dropped after it.
// Goal: the first scan takes at most twice as long as a later one.
import { readFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { after, it } from "node:test";

import { AppWindow, TERMS_ACCEPTED, TUTORIAL_OFF, appEnv, freshHome, startSandbox, until } from "./harness.mjs";

const waits = (process.env.OCR_BENCH_WAITS || "0,5000").split(",").map(Number).filter((n) => n >= 0);
const later = Number(process.env.OCR_BENCH_LATER || 2);
const picture = readFileSync(join(import.meta.dirname, "fixtures", "card.png")).toString("base64");

let s = null;
let sandbox = null;
after(async () => {
  await s?.stop();
  sandbox?.stop();
});

// Drags the picture in and drops it half a second later as a person would; the page notes when its
// scan ends. [ms from the drop to the scan's end, ms since the page started at the drop, whether
// the OCR worker had been started before the drag].
async function dropAndScan(name) {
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
    }, 500);
    });`,
    picture,
    name
  );
  const ms = await until(() => s.run("return window.__scanned"), `the scan of ${name}`, { timeoutMs: 300000, stepMs: 50 });
  await s.run("document.querySelector(\"#attachRow [data-click='clearImage']\")?.click()");
  return [ms, t0, started];
}

const fmt = (x) => (typeof x === "number" ? `${x.toFixed(0)} ms` : String(x));
const load = () => loadavg().map((x) => x.toFixed(1)).join(", ");

it("first dropped picture against the next ones in a fresh window", { timeout: 30 * 60 * 1000 }, async () => {
  const rows = [];
  for (const wait of waits) {
    const home = freshHome(`ocr-bench-${wait}`);
    sandbox = await startSandbox(home);
    s = new AppWindow(`ocr-bench-${wait}`);
    await s.launchWithSettings({ env: appEnv(home, sandbox.vars), settings: { ...TUTORIAL_OFF, ...TERMS_ACCEPTED } });
    await s.ready();
    // When the worker the start began is ready (awaiting it starts nothing new).
    await s.run(`import(new URL("attachments/ocr.js", location.href)).then((ocr) => ocr.ocrStarted() && ocr.ensureOcr()).then((w) => { if (w) window.__ocrReadyAt = performance.now(); })`);
    await s.closeSheets();
    if (wait) await s.runAsync("setTimeout(() => done(true), arguments[0])", wait);
    const loadBefore = load();
    const times = [];
    for (let k = 0; k <= later; k++) times.push(await dropAndScan(`card-${k}.png`));
    const readyAt = await s.run("return window.__ocrReadyAt ?? null");
    rows.push({ wait, times, readyAt, loadBefore, loadAfter: load() });
    await s.stop();
    sandbox.stop();
    s = sandbox = null;
  }
  console.log("\nfirst dropped picture (card.png, 0.5 s after the drag entered) against the next ones");
  for (const { wait, times, readyAt, loadBefore, loadAfter } of rows) {
    const [first, ...rest] = times.map((t) => t[0]);
    const next = rest.filter((x) => typeof x === "number");
    const ratio = typeof first === "number" && next.length ? first / Math.min(...next) : NaN;
    console.log(
      `first drag ${wait} ms after the window was ready (dropped ${fmt(times[0][1])} after the page started, ` +
        `worker ${times[0][2] ? "already started" : "not started"} before it, ready ${fmt(readyAt)} after the page started): ` +
        `first ${fmt(first)}, then ${rest.map(fmt).join(", ")}; first against the quickest later one ${ratio.toFixed(2)}x ` +
        `(${ratio <= 2 ? "within" : "OVER"} 2x); load ${loadBefore} before, ${loadAfter} after`
    );
  }
});
