// The window outlives its page's web process: killed, the page loads again and works with the
// account and the saved conversations; a question the core is still answering is not sent again;
// a second end soon after asks, in a native dialog, to reload or quit.
// The driver ends its session when the page's web process ends, so the program runs here without
// it once the driver has set up an account and a saved conversation: each page it loads reports
// its first paint (CORVL_STARTUP_PROBE), and the test types and clicks as a user does (xdotool).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { spawnGroup } from "./children.mjs";
import { AppWindow, TERMS_ACCEPTED, TUTORIAL_OFF, appEnv, bin, freshHome, startSandbox, until } from "./harness.mjs";
import { PAGE_PROCESS } from "./web-process.mjs";

const home = freshHome("restart");
const vaultDir = join(home.dataHome, "com.corvelline.app", "vault");
let sandbox;
let app;  // the program started without the driver: its output lines and its end
let composer;  // the composer's middle in the window

const DIALOG_TITLE = "^Corvelline: the page stopped$";
const requests = (kind) => sandbox.reported(new RegExp(`^\\[sandbox\\] relay request ${kind.replace(".", "\\.")}$`));
const conversations = () => readdirSync(vaultDir).filter((f) => f.endsWith(".json")).length;
const xdo = (...args) => execFileSync("xdotool", args, { encoding: "utf8", timeout: 20000 }).trim();

// The processes of this file's home whose command name is `comm` (the kernel's 15 characters).
function processes(comm) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if (readFileSync(`/proc/${pid}/comm`, "utf8").trim() !== comm) continue;
      if (readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home.home}`)) found.push(Number(pid));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}
const pages = () => processes(PAGE_PROCESS);

function launch() {
  const proc = spawnGroup(bin, [], { env: appEnv(home, { ...sandbox.vars, CORVL_STARTUP_PROBE: "1" }), stdio: ["ignore", "pipe", "pipe"] });
  const out = { proc, paints: 0, ended: [], exit: null };
  proc.stdout.on("data", (b) => (out.paints += (b.toString().match(/^first-paint-epoch-ms /gm) || []).length));
  proc.stderr.on("data", (b) => {
    process.stderr.write(b);
    out.ended.push(...(b.toString().match(/^web process ended: .*$/gm) || []));
  });
  proc.once("exit", (code, signal) => (out.exit = signal || code));
  return out;
}

// Kills the page's web process as an out-of-memory kill would; the number of pages painted so far.
function killPage() {
  const pids = pages();
  assert.equal(pids.length, 1, `one web process of the window: ${pids}`);
  process.kill(pids[0], "SIGKILL");
  return pids[0];
}
// A new page painted and started: it has asked the core for the account's state.
async function pageBack(paints, entitlements) {
  await until(() => app.paints > paints, "the page to be painted again");
  await until(() => requests("entitlement") > entitlements, "the new page to ask for its state");
}

// Types a question into the composer and sends it, as a user does.
function ask(question) {
  const window = xdo("search", "--onlyvisible", "--pid", String(app.proc.pid), "--name", "^Corvelline$").split("\n")[0];
  xdo("windowfocus", window);
  xdo("mousemove", "--window", window, String(composer.x), String(composer.y), "click", "1");
  xdo("type", "--delay", "20", question);
  xdo("key", "Return");
}
// A free question answered: the relay saw it and the page stored the conversation it is in.
async function askAnswered(question, { chats = requests("chat"), saved = conversations() } = {}) {
  ask(question);
  await until(() => requests("chat") > chats, `the relay to see "${question}"`, { timeoutMs: 90000 });
  await until(() => conversations() > saved, `the conversation of "${question}" to be stored`, { timeoutMs: 90000 });
}

// The dialog's X window once it is shown, else null.
function dialogWindow() {
  try {
    return xdo("search", "--onlyvisible", "--name", DIALOG_TITLE).split("\n")[0] || null;
  } catch {
    return null;
  }
}
// Ends the page, and each page that follows once it is painted, until the dialog shows. (A web
// process killed before it has started ends the engine's whole program.)
async function endUntilAsked() {
  for (;;) {
    const paints = app.paints;
    killPage();
    const next = await until(() => dialogWindow() || (app.paints > paints && "painted"), "the dialog that asks to reload or quit");
    if (next !== "painted") return next;
  }
}
function pressInDialog(window, keys) {
  xdo("windowfocus", window);
  xdo("key", "--clearmodifiers", keys);
}

before(async () => {
  sandbox = await startSandbox(home, { control: true });
  // Under the driver: an account, the terms accepted, one answered free question stored.
  const s = new AppWindow("restart");
  await s.launchWithSettings({ env: appEnv(home, sandbox.vars), settings: { ...TUTORIAL_OFF, ...TERMS_ACCEPTED } });
  await s.ready();
  await s.catalogueLoaded();
  assert.equal((await s.invoke("account_new", { force: false })).ok, true);
  await s.reload();
  await s.ready();
  await s.catalogueLoaded();
  await s.closeSheets();
  await s.typeInto("#input", "before the end");
  await s.pressKey("\uE007");
  await s.waitFor(`return document.getElementById("threadCol").textContent.includes("Sandbox reply to: before the end")`, { timeoutMs: 90000 });
  await until(() => conversations() === 1, "the conversation to be stored");
  composer = await s.run(`const r = document.getElementById("input").getBoundingClientRect();
    return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`);
  await s.stop();
  app = launch();
  await until(() => app.paints === 1 && requests("entitlement") > 0, "the program's page to start");
});

after(async () => {
  await app?.proc.endGroup();
  sandbox?.stop();
});

describe("the page's web process ends", () => {
  it("loads the page again, which answers a free question with the account and stores it beside the saved one", async () => {
    const [paints, entitlements] = [app.paints, requests("entitlement")];
    const from = Date.now();
    killPage();
    await pageBack(paints, entitlements);
    console.log(`# the page was painted again ${Date.now() - from} ms after its web process was killed`);
    assert.deepEqual(app.ended, ["web process ended: crashed"]);
    await askAnswered("after the end");
    assert.equal(conversations(), 2);
  });

  it("does not send again a question the core was still answering", async () => {
    await sandbox.apply("hold chat");
    const chats = requests("chat");
    ask("held at the end");
    await until(() => sandbox.held("chat") === 1, "the question held at the relay");
    const [paints, entitlements, saved] = [app.paints, requests("entitlement"), conversations()];
    killPage();
    // Within 30 s of the last test's end the window asks first: Reload.
    await until(() => {
      const dialog = dialogWindow();
      if (dialog) pressInDialog(dialog, "Return");
      return app.paints > paints;
    }, "the page to be painted again");
    // The core answers the page's first questions once the held one has its reply.
    await sandbox.apply("release chat");
    await pageBack(paints, entitlements);
    await askAnswered("after the held one", { chats: chats + 1, saved });
    assert.equal(requests("chat"), chats + 2);
  });

  it("asks to reload or quit when the page ends again soon after it loaded again, and does as answered", async () => {
    const dialog = await endUntilAsked();
    assert.deepEqual(pages(), [], "no new page until the dialog is answered");
    const [paints, entitlements] = [app.paints, requests("entitlement")];
    pressInDialog(dialog, "Return");  // Reload, the dialog's default
    await pageBack(paints, entitlements);
    assert.equal(dialogWindow(), null);
    await askAnswered("after reload");
    // Once more, and Quit ends the program.
    pressInDialog(await endUntilAsked(), "alt+q");
    await until(() => app.exit !== null, "the program to end");
    assert.equal(app.exit, 0);
  });
});
