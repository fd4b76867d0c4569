// The start-up benchmark's driven runs (scripts/bench-startup.sh calls this), the program under
// WebKitWebDriver in a HOME of the caller's:
//   prepare <home>       stores picture scanning off in the page's settings there, and quits
//   running-off <home>   once the OCR worker is loaded and SETTLE_MS have passed: the memory of the
//                        program's processes, then turns picture scanning off in Settings as a
//                        user would and gives the memory 10 s and 30 s later:
//                        "rss_kb pss_kb rss10_kb pss10_kb rss30_kb pss30_kb"
import { setTimeout as sleep } from "node:timers/promises";
import { join } from "node:path";

import { startSession } from "../tests/e2e/webdriver.mjs";
import { processTree, treeMemory } from "../tests/e2e/procmem.mjs";

const [mode, home, binary] = process.argv.slice(2);
const settleMs = Number(process.env.SETTLE_MS || 3000);
const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"), XDG_CONFIG_HOME: join(home, "config"), NO_AT_BRIDGE: "1" };
delete env.WEBKIT_DISABLE_COMPOSITING_MODE;
delete env.WEBKIT_FORCE_COMPOSITING_MODE;

async function until(check, what, ms = 120000) {
  for (const end = Date.now() + ms; ; await sleep(100)) {
    const v = await check().catch(() => false);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
  }
}

const { session, pid, stop } = await startSession({ binary, args: ["--automation"], env });
const click = async (css) => {
  const el = await until(() => session.cmd("POST", "/element", { using: "css selector", value: css }), css);
  await session.cmd("POST", `/element/${Object.values(el)[0]}/click`, {});
};
try {
  await until(() => session.run("return document.readyState === 'complete' && !!window.__shell"), "the page");
  if (mode === "prepare") {
    await session.run("localStorage.setItem('corvl.guard', JSON.stringify({ enabled: true, scanText: true, scanImages: false }))");
  } else if (mode === "running-off") {
    await session.runAsync(`import(new URL("attachments/ocr.js", location.href)).then((ocr) => ocr.ensureOcr()).then(() => done(true))`);
    await sleep(settleMs);
    const program = processTree(pid).find((p) => p.pid !== pid)?.pid;
    const sample = () => {
      const m = treeMemory(program);
      return `${m.rssKb} ${m.pssKb}`;
    };
    const before = sample();
    // The route's overlay (there is no network here) lies above the sheets: closed as a user would.
    if (await session.run(`return !!document.querySelector("#routeOvl.open [data-click='routeDismiss']")`)) {
      await click("#routeOvl.open [data-click='routeDismiss']");
    }
    await session.run("document.querySelectorAll('.scrim.open').forEach((x) => x.classList.remove('open'))");
    await click("[data-click='openSettings'].btn");
    await click("#setScrim [data-page='guard']");
    await click("#swGuardImg");
    const off = Date.now();
    await sleep(10000 - (Date.now() - off));
    const ten = sample();
    await sleep(30000 - (Date.now() - off));
    console.log(`${before} ${ten} ${sample()}`);
  } else {
    throw new Error(`unknown mode ${mode}`);
  }
} finally {
  await stop();
}
