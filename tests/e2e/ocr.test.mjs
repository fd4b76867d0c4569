// The pictures' reader in the real window: its web process goes when picture scanning is turned
// off, which the process list shows from outside the page, and a picture after that is read by a
// new one; a reader whose process ended is replaced at the next picture; a PDF page the program's
// own reader fails on is read by it; a reader the old page opens during a reload goes with it.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, it } from "node:test";

import { AppWindow, ELEMENT, TERMS_ACCEPTED, TUTORIAL_OFF, appEnv, freshHome, startSandbox, until } from "./harness.mjs";
import { memoryOf, processTree } from "./procmem.mjs";
import { PAGE_PROCESS, READER_PROCESS } from "./web-process.mjs";

const home = freshHome("ocr");
const s = new AppWindow("ocr");
let sandbox;

// The page's own OCR module, for `body`.
const ocr = (body) =>
  s.runAsync(`import(new URL("attachments/ocr.js", location.href)).then(async (ocr) => { ${body} }).then(done, (e) => done({ error: String(e) }))`);

// The program's processes of that name.
const named = (name) => processTree(s.driverPid).filter((p) => p.name === name);
const mib = (p) => (memoryOf(p.pid).rssKb / 1024).toFixed(0);

async function pickCard() {
  const input = await s.find("#imgInput");
  await s.cmd("POST", `/element/${input[ELEMENT]}/value`, { text: join(import.meta.dirname, "fixtures", "card.png") });
  return until(
    () => s.runAsync("import(new URL('shell/state.js', location.href)).then(({ state }) => done(state.pendingFile?.scan?.state))").then((st) => st !== "scanning" && st),
    "the scan of card.png",
    { timeoutMs: 120000 }
  );
}

async function scanSwitch() {
  await s.closeSheets();
  await s.click("[data-click='openSettings'].btn");
  await s.click("#setScrim [data-page='guard']");
  await s.click("#swGuardImg");
  const on = await s.run("return document.getElementById('swGuardImg').checked");
  await s.closeSheets();
  return on;
}

before(async () => {
  sandbox = await startSandbox(home);
  await s.launchWithSettings({ env: appEnv(home, sandbox.vars), settings: { ...TUTORIAL_OFF, ...TERMS_ACCEPTED } });
  await s.ready();
  await s.catalogueLoaded();
});

after(async () => {
  await s.stop();
  sandbox?.stop();
});

it("turning picture scanning off ends the reader's web process; the next picture is read by a new one", async () => {
  // The reader the start began, loaded, in a process of its own beside the page's.
  await ocr("await ocr.ensureOcr(); return true;");
  const [reader] = named(READER_PROCESS);
  assert.ok(reader, JSON.stringify(processTree(s.driverPid)));
  assert.equal(named(PAGE_PROCESS).length, 1);
  const page = named(PAGE_PROCESS)[0];
  console.log(`# page's web process ${mib(page)} MiB, the reader's ${mib(reader)} MiB`);

  assert.equal(await scanSwitch(), false);
  assert.equal(await ocr("return ocr.ocrStarted();"), false);
  await until(() => named(READER_PROCESS).length === 0, "the reader's process to end", { timeoutMs: 30000, stepMs: 100 });
  assert.deepEqual(named(PAGE_PROCESS).map((p) => p.pid), [page.pid], "the page's process stays");

  assert.equal(await scanSwitch(), true);
  assert.equal(await ocr("return ocr.ocrStarted();"), false, "turning scanning on is no sign of a picture yet");
  assert.equal(await pickCard(), "found");
  assert.equal(await ocr("return ocr.ocrStarted();"), true);
  assert.equal(named(READER_PROCESS).length, 1);
  await s.run("document.querySelector(\"#attachRow [data-click='clearImage']\")?.click()");
});

it("a reader whose web process ended is replaced: the next picture is read by a new one", async () => {
  const [reader] = named(READER_PROCESS);
  assert.ok(reader);
  process.kill(reader.pid, "SIGKILL");
  await until(() => !named(READER_PROCESS).some((p) => p.pid === reader.pid), "the reader's process to go", { timeoutMs: 30000 });
  // The page hears of the end, or meets it at the next picture.
  assert.equal(await pickCard(), "found");
  const now = named(READER_PROCESS);
  assert.equal(now.length, 1);
  assert.notEqual(now[0].pid, reader.pid);
  assert.equal(s.webProcessEnd(), null, "the page's own process went on");
});

it("a PDF page's canvas the program cannot read is read by the pictures' reader", async () => {
  const read = await s.runAsync(`Promise.all([import(new URL("attachments/ocr.js", location.href)), import(new URL("backend.js", location.href))])
    .then(async ([ocr, { Backend }]) => {
      const c = document.createElement("canvas");
      c.width = 900;
      c.height = 160;
      const g = c.getContext("2d");
      g.fillStyle = "#fff";
      g.fillRect(0, 0, c.width, c.height);
      g.fillStyle = "#000";
      g.font = "48px sans-serif";
      g.fillText("Invoice 4417 paid", 30, 100);
      const own = Backend.ocr;
      Backend.ocr = () => Promise.reject(new Error("the program's reader failed"));
      try {
        return await ocr.ocrCanvas(c);
      } finally {
        Backend.ocr = own;
      }
    }).then(done, (e) => done({ error: String(e) }))`);
  assert.match(String(read), /Invoice 4417/);
});

it("a reader the old page opens while a reload is under way ends with that page", async () => {
  // With scanning off the new page opens no reader of its own.
  if (await s.run("return document.getElementById('swGuardImg').checked")) assert.equal(await scanSwitch(), false);
  await until(() => named(READER_PROCESS).length === 0, "no reader to be left", { timeoutMs: 30000, stepMs: 100 });
  // Its unload runs once the reload has begun and before the new page takes its place.
  await s.reload(`addEventListener("pagehide", () => window.__shell.window.openReader("a1b2c3d4e5f60718"));`);
  // A reader the new page opens, once ready: the old page's, opened earlier, would be up by then.
  const ready = await s.runAsync(`const port = new BroadcastChannel("corvl-reader");
    port.onmessage = ({ data }) => data?.token === "f1e2d3c4b5a69788" && data.kind === "ready" && (port.close(), done(true));
    window.__shell.window.openReader("f1e2d3c4b5a69788");`);
  assert.equal(ready, true);
  await until(() => named(READER_PROCESS).length > 0, "the new page's reader's process", { timeoutMs: 30000, stepMs: 100 });
  assert.equal(named(READER_PROCESS).length, 1, JSON.stringify(processTree(s.driverPid)));
  await s.run(`window.__shell.window.closeReader("f1e2d3c4b5a69788")`);
  await until(() => named(READER_PROCESS).length === 0, "the new page's reader to end", { timeoutMs: 30000, stepMs: 100 });
});
