// The OCR worker in the real window: it goes when picture scanning is turned off, which the web
// process's memory shows from outside the page, and a picture after that is read by a new one.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, it } from "node:test";

import { AppWindow, ELEMENT, TERMS_ACCEPTED, TUTORIAL_OFF, appEnv, freshHome, startSandbox, until } from "./harness.mjs";
import { memoryOf, processTree } from "./procmem.mjs";

const home = freshHome("ocr");
const s = new AppWindow("ocr");
let sandbox;

// The page's own OCR module, for `body`.
const ocr = (body) =>
  s.runAsync(`import(new URL("attachments/ocr.js", location.href)).then(async (ocr) => { ${body} }).then(done, (e) => done({ error: String(e) }))`);

// MiB of resident memory of the window's web process.
function webProcessMiB() {
  const web = processTree(s.driverPid).filter((p) => p.name.startsWith("WebKitWebProces"));
  assert.equal(web.length, 1, JSON.stringify(processTree(s.driverPid)));
  return memoryOf(web[0].pid).rssKb / 1024;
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

it("turning picture scanning off ends the OCR worker and frees its memory; the next picture is read by a new one", async () => {
  // The worker the start began, loaded.
  await ocr("await ocr.ensureOcr(); return true;");
  const loaded = webProcessMiB();

  assert.equal(await scanSwitch(), false);
  assert.equal(await ocr("return ocr.ocrStarted();"), false);
  // A loaded worker holds about 110 MiB; most of it must go back to the system.
  const freed = await until(() => {
    const now = webProcessMiB();
    return loaded - now >= 60 && now;
  }, `the web process to shrink from ${loaded.toFixed(0)} MiB`, { timeoutMs: 60000, stepMs: 250 });
  console.log(`# web process ${loaded.toFixed(0)} MiB with the worker, ${freed.toFixed(0)} MiB after scanning was turned off`);

  assert.equal(await scanSwitch(), true);
  assert.equal(await ocr("return ocr.ocrStarted();"), false, "turning scanning on is no sign of a picture yet");
  const input = await s.find("#imgInput");
  await s.cmd("POST", `/element/${input[ELEMENT]}/value`, { text: join(import.meta.dirname, "fixtures", "card.png") });
  const state = await until(
    () => s.runAsync("import(new URL('shell/state.js', location.href)).then(({ state }) => done(state.pendingFile?.scan?.state))").then((st) => st !== "scanning" && st),
    "the scan of card.png",
    { timeoutMs: 120000 }
  );
  assert.equal(state, "found");
  assert.equal(await ocr("return ocr.ocrStarted();"), true);
});
