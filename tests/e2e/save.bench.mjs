// Benchmark (not a test; run by hand): from Send to the rail's "saved" mark in the real window,
// with few and with many stored conversations, beside the core's own vault_list and vault_save.
//   tests/e2e/run.sh tests/e2e/save.bench.mjs
// SAVE_BENCH_STORED (default "10,1000") the stored counts, SAVE_BENCH_SENDS (default 9) the sends
// per count, SAVE_BENCH_ENTRIES (default 12) the entries of each stored conversation.
import { after, before, it } from "node:test";

import { AppWindow, TERMS_ACCEPTED, TUTORIAL_OFF, appEnv, freshHome, startSandbox } from "./harness.mjs";

const counts = (process.env.SAVE_BENCH_STORED || "10,1000").split(",").map(Number).filter((n) => n > 0);
const sends = Number(process.env.SAVE_BENCH_SENDS || 9);
const entries = Number(process.env.SAVE_BENCH_ENTRIES || 12);

const home = freshHome("save-bench");
const s = new AppWindow("save-bench");
let sandbox;

// About 1 kB per entry, as a conversation of real questions and answers.
const filler = "A sentence of an ordinary answer, long enough to weigh what real text weighs. ".repeat(13);
const stored = (i) => ({
  id: `bench-${String(i).padStart(5, "0")}`,
  title: `Stored conversation ${i}`,
  model: "demo-free",
  created: "2026-01-02T10:00:00.000Z",
  messages: Array.from({ length: entries }, (_, k) =>
    k % 2 ? { role: "ai", text: `${k} ${filler}`, model: "demo-free" } : { role: "you", text: `question ${k} ${filler}` }),
});

async function seedUpTo(n, have) {
  for (let i = have; i < n; i += 50) {
    const batch = Array.from({ length: Math.min(50, n - i) }, (_, k) => stored(i + k));
    const r = await s.runAsync(
      `Promise.all(arguments[0].map((c, k) => window.__shell.core.invoke("vault_save", { session: c, updated: 1000 + arguments[1] + k })))
         .then(() => done(true), (e) => done(String(e)))`,
      batch,
      i
    );
    if (r !== true) throw new Error(`seeding failed: ${r}`);
  }
}

// The core's time for one command, measured in the page around the bridge call.
const timed = (command, args) =>
  s.runAsync(
    `const t = performance.now(); window.__shell.core.invoke(arguments[0], arguments[1]).then(() => done(performance.now() - t), (e) => done(String(e)))`,
    command,
    args
  );

// One Send in a fresh conversation: ms from the key press to the saved mark.
async function sendAndSave(k) {
  await s.run(`const mark = document.getElementById("saveInd");
    mark.classList.remove("on");
    window.__saved = null;
    new MutationObserver((_, o) => {
      if (mark.classList.contains("on")) { window.__saved = performance.now(); o.disconnect(); }
    }).observe(mark, { attributes: true, attributeFilter: ["class"] });
    const input = document.getElementById("input");
    input.value = arguments[0];
    input.dispatchEvent(new Event("input", { bubbles: true }));
    window.__sent = performance.now();
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));`, `Bench question ${k}`);
  await s.waitFor("return window.__saved !== null", { timeoutMs: 120000, stepMs: 20 });
  return s.run("return window.__saved - window.__sent");
}

const median = (xs) => {
  const a = [...xs].sort((x, y) => x - y);
  return a.length % 2 ? a[(a.length - 1) / 2] : (a[a.length / 2 - 1] + a[a.length / 2]) / 2;
};
const fmt = (x) => (typeof x === "number" ? x.toFixed(1) : String(x));

before(async () => {
  sandbox = await startSandbox(home);
  await s.launchWithSettings({ env: appEnv(home, sandbox.vars), settings: { ...TUTORIAL_OFF, ...TERMS_ACCEPTED } });
  await s.ready();
  await s.catalogueLoaded();
  await s.invoke("account_new", { force: false });  // sending needs an account
  await s.closeSheets();
});

after(async () => {
  await s.stop();
  sandbox?.stop();
});

it("Send → saved with few and many stored conversations", async () => {
  const rows = [];
  let have = 0;
  for (const n of counts) {
    await seedUpTo(n, have);
    have = Math.max(have, n);
    await s.reload();
    await s.ready();
    await s.catalogueLoaded();
    await s.closeSheets();
    const listFirst = await timed("vault_list", {});
    const listAgain = await timed("vault_list", {});
    await s.click(".newchat");
    await s.waitFor("return document.getElementById('threadCol').querySelectorAll('.msg').length === 0");
    await sendAndSave(0);  // warm-up
    const times = [];
    for (let k = 1; k <= sends; k++) times.push(await sendAndSave(k));
    const save = await timed("vault_save", { session: stored(0), updated: 999 });
    rows.push({ stored: n, median: median(times), worst: Math.max(...times), listFirst, listAgain, save });
  }
  console.log(`\nSend → saved (${sends} sends each, ${entries} entries per stored conversation)`);
  console.log("stored  median ms  worst ms  vault_list ms (after reload, again)  vault_save ms");
  for (const r of rows)
    console.log(`${String(r.stored).padStart(6)}  ${fmt(r.median).padStart(9)}  ${fmt(r.worst).padStart(8)}  ${fmt(r.listFirst).padStart(14)}, ${fmt(r.listAgain).padStart(6)}  ${fmt(r.save).padStart(20)}`);
  if (rows.length > 1) console.log(`median at ${rows.at(-1).stored} against ${rows[0].stored}: ${(rows.at(-1).median / rows[0].median).toFixed(2)}x`);
});
