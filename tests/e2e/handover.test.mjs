// A paid answer in the real window, whatever ends under it: the page's web process killed while the
// question waits, a close while the answer's store is slow (the core's vault writes held), a page
// killed while the close's "Not saved" message is up, and a turn dismissed while its question is
// stored. Seen from outside: the relay's bill and requests, the vault files, the native message.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { AppWindow, TERMS_ACCEPTED, TUTORIAL_OFF, appEnv, freshHome, fundedAccount, startSandbox, until } from "./harness.mjs";

const home = freshHome("handover");
const vaultDir = join(home.dataHome, "com.corvelline.app", "vault");
const s = new AppWindow("handover");
const CHARGE = 40;
let sandbox;
let env;

const model = (id, label, tier, rate) =>
  ({ model: id, label, vendor: "Sandbox", kind: "text", trainsOnInput: false, retentionDays: 0, rate, acceptsImages: false, ...(tier ? { tier } : {}) });
const CATALOGUE = [model("demo-free", "Demo (free)", "free", { in: 0, out: 0 }), model("demo-paid", "Demo (paid)", null, { in: 100000, out: 400000 })];

const page = (body, ...args) =>
  s.runAsync(
    `import(new URL("shell/state.js", location.href)).then(({ state: st }) => (async () => { ${body} })())` +
      `.then(done, (e) => done({ error: String(e?.message ?? e) }))`,
    ...args
  );
const requests = (kind) => sandbox.reported(new RegExp(`^\\[sandbox\\] relay request ${kind.replace(".", "\\.")}$`));
// The credit as the relay reports it now.
const balance = () => page(`const { refreshState } = await import(new URL("shell/refresh.js", location.href));
  await refreshState(); return st.balance;`);
const loaded = async (id) => (await s.invoke("vault_load", { id })).value;
const talk = (conv) => conv.messages.map((m) => `${m.role}: ${m.text}`);
const holdWrites = (on) => s.invoke("e2e_hold_vault_writes", { on });
const heldWrites = async () => (await s.invoke("e2e_held_vault_writes", {})).value;

async function pickPaid() {
  await s.click("#modelChip");
  await s.click("//*[@id='modelMenu']//button[contains(., 'Demo (paid)')]", "xpath");
  await s.waitFor("return document.getElementById('modelName').textContent === 'Demo (paid)'");
}
async function started() {
  await s.ready();
  await s.catalogueLoaded();
  await s.closeSheets();
}
// The program again on the same home, as after a restart or a crash.
async function restart({ kill = false } = {}) {
  await s.stop({ kill });
  await s.launch({ env, ready: false });
  await started();
}
// A fresh conversation on the paid model; gives its id.
async function fresh() {
  await s.click(".newchat");
  await page("for (;;) { if (st.current && st.messages.length === 0) return true; await new Promise((r) => setTimeout(r, 50)); }");
  await pickPaid();
  return page("return st.current.id");
}
async function ask(question) {
  await s.typeInto("#input", question);
  await s.pressKey("\uE007");
}
const answered = (n) =>
  until(async () => (await page("return !st.busy && st.messages.filter((m) => m.role === 'ai' && !m.notSent).length")) === n, "the answer", { timeoutMs: 90000 });
async function openConversation(id) {
  await s.click(`#sessions .session[data-id="${id}"]`);
  await page("for (;;) { if (st.current?.id === arguments[0] && st.messages.length) return true; await new Promise((r) => setTimeout(r, 50)); }", id);
}
const lastRow = () => s.run(`return document.querySelector("#threadCol .msg:last-child .body")?.textContent ?? ""`);
const lastRowOffers = (action) => s.run(`return !!document.querySelector("#threadCol .msg:last-child [data-click='${action}']")`);
// Retry on the last row, which must be the interrupted turn; gives the answer shown then.
async function retryInterrupted() {
  assert.match(await lastRow(), /^interrupted — the answer had not arrived when the program closed; Retry asks again/);
  assert.equal(await lastRowOffers("cancelMsg"), false);
  await s.click("#threadCol .msg:last-child [data-click='retryMsg']");
  await s.waitFor(`return !document.getElementById("mixphase") && !document.querySelector("#threadCol [data-click='cancelMsg']") &&
    document.querySelector("#threadCol .msg:last-child")?.classList.contains("ai")`, { timeoutMs: 90000 });
  return lastRow();
}

// Resolves once the window has a page's web process again (the ones killed are not counted).
const pageBack = () =>
  until(() => {
    s.webProcesses.scan();
    return s.webProcesses.seen.size > 0;
  }, "the page's web process to start again");
// The page's web process killed as an out-of-memory kill would.
const killPage = () => assert.equal(s.killWebProcess().length, 1);

// The close's message is GTK's own window, found by its title.
const xdo = (...args) => execFileSync("xdotool", args, { encoding: "utf8", timeout: 20000 }).trim();
const titled = (name) => {
  try {
    return xdo("search", "--onlyvisible", "--name", `^${name}$`).split("\n").filter(Boolean);
  } catch {
    return [];
  }
};
const closeQuestion = () => until(() => titled("Not saved — Corvelline")[0] ?? null, "the native message of the close");
function answerQuestion(id, key) {
  xdo("windowfocus", id);
  xdo("key", "--clearmodifiers", key);
  return until(() => !titled("Not saved — Corvelline").includes(id), "the message to close");
}
const windowGone = () => until(() => s.run("return 1").then(() => false, () => true), "the window to close", { timeoutMs: 60000 });
// A call that may end the program (the window closes once nothing holds it) is made from a timer
// in the page: the driver's reply to this script has left before it, while a reply to the call
// itself may be cut off by the program's end.
const callLater = (command, args = {}) =>
  s.run(`const [command, args] = arguments; setTimeout(() => window.__shell.core.invoke(command, args), 100)`, command, args);
const closeWindow = () => callLater("e2e_close_window");
// Lets the held stores land; the window may then close at once.
const releaseWrites = () => callLater("e2e_hold_vault_writes", { on: false });
// The store's atomic write of this conversation cannot create its temporary file while it is held.
const blockWrites = (id) => mkdirSync(join(vaultDir, `${id}.json.tmp`), { recursive: true });
const unblockWrites = (id) => rmSync(join(vaultDir, `${id}.json.tmp`), { recursive: true, force: true });
const writtenAt = (id) => {
  try {
    return statSync(join(vaultDir, `${id}.json`)).mtimeMs;
  } catch {
    return 0;
  }
};

before(async () => {
  sandbox = await startSandbox(home, { control: true });
  sandbox.fault(`models catalogue ${JSON.stringify(CATALOGUE)}`);
  env = appEnv(home, sandbox.vars);
  await s.launchWithSettings({ env, settings: { ...TUTORIAL_OFF, ...TERMS_ACCEPTED, "corvl.guard": '{"scanImages":false,"scanText":false}' } });
  await started();
  // An account with credit collected, each paid turn charged CHARGE.
  await fundedAccount(page, sandbox, CHARGE);
});

after(async () => {
  await s.stop();
  await sandbox?.stop();
});

describe("a paid answer whatever ends under it", () => {
  it("the page ends while the question waits: after it, Retry brings the answer billed once", async () => {
    const id = await fresh();
    const credit = await balance();
    await sandbox.caughtUp();
    const chats = requests("chat");
    await sandbox.apply("hold chat");
    await ask("Paid while the page ends");
    await until(() => sandbox.held("chat") === 1, "the question held at the relay");
    killPage();
    await pageBack();
    // The new page's first state request waits for the core's turn, which ends with the relay's
    // answer (billed) that no page takes.
    const entitlements = requests("entitlement");
    await sandbox.apply("release chat");
    await until(() => requests("entitlement") > entitlements, "the new page to ask for its state", { timeoutMs: 90000 });
    await restart();
    await openConversation(id);
    assert.equal(await retryInterrupted(), "Sandbox reply to: Paid while the page ends");
    assert.equal(await balance(), credit - CHARGE);
    await sandbox.caughtUp();
    assert.equal(requests("chat"), chats + 2);
    assert.deepEqual(talk(await loaded(id)), ["you: Paid while the page ends", "ai: Sandbox reply to: Paid while the page ends"]);
  });

  it("a turn dismissed while its question is stored, the next asked at once: stored with Retry, billed once", async () => {
    const id = await fresh();
    const credit = await balance();
    await s.runAsync(`import(new URL("backend.js", location.href)).then(({ Backend }) => {
      const save = Backend.vaultSave; window.__saves = 0;
      Backend.vaultSave = (...a) => save(...a).finally(() => (window.__saves += 1)); done(true); })`);
    await sandbox.apply("hold chat");
    await holdWrites(true);
    try {
      await ask("Dismissed while stored");
      await until(async () => (await heldWrites()) === 1, "the question's store to be held");
      await s.click("#threadCol [data-click='cancelMsg']");
      await page("for (;;) { if (!st.busy) return true; await new Promise((r) => setTimeout(r, 50)); }");
      await ask("Asked at once");
      await until(async () => (await heldWrites()) === 2, "the next question's store to be held");
    } finally {
      await holdWrites(false);
    }
    await until(() => sandbox.held("chat") === 1, "the next question held at the relay");
    // Both questions' stores and the dismissed turn's own save have landed.
    await until(async () => (await s.run("return window.__saves")) === 3, "the dismissed turn's save");
    const stored = await loaded(id);
    assert.equal(stored.messages.some((m) => m.streaming), false);
    await restart({ kill: true });
    await sandbox.apply("release chat");
    await openConversation(id);
    assert.equal(await retryInterrupted(), "Sandbox reply to: Asked at once");
    assert.equal(await balance(), credit - CHARGE);
  });

  it("a close while the answer's store is slow names it after the grace, and closes once it has landed", async () => {
    const id = await fresh();
    await ask("Stored before the close");
    await answered(1);
    await sandbox.apply("hold chat");
    let held = false;
    try {
      await ask("Its store is slow");
      await until(() => sandbox.held("chat") === 1, "the question held at the relay");
      await holdWrites(true);
      held = true;
      await sandbox.apply("release chat");
      await answered(2);
      await until(async () => (await heldWrites()) === 1, "the answer's store to be held");
      await closeWindow();
      await closeQuestion();
      const shown = (await s.invoke("e2e_close_question", {})).value;
      assert.equal(shown.text, "A conversation is not saved");
      assert.match(shown.secondary, /^“Stored before the close” — its save is still on its way\n/);
      await releaseWrites();
      held = false;
    } finally {
      await sandbox.apply("release chat");
      if (held) await releaseWrites();
    }
    await windowGone();
    assert.deepEqual(titled("Not saved — Corvelline"), []);
    await restart();
    assert.deepEqual(talk(await loaded(id)), [
      "you: Stored before the close", "ai: Sandbox reply to: Stored before the close",
      "you: Its store is slow", "ai: Sandbox reply to: Its store is slow",
    ]);
  });

  it("the page ends while the close's message is up: kept open, the page comes back and saves the conversation", async () => {
    const id = await fresh();
    await ask("Before the disk fills");
    await answered(1);
    // The answer's own save has landed (its temporary file is gone) before the folder takes its place.
    await until(async () => (await loaded(id))?.messages.at(-1)?.role === "ai", "the answer to be stored");
    const first = writtenAt(id);
    blockWrites(id);
    try {
      await ask("Saved after the page came back");
      await answered(2);
      await s.waitFor("return document.getElementById('price').textContent === 'save failed — see console'");
      await closeWindow();
      const dialog = await closeQuestion();
      killPage();
      await answerQuestion(dialog, "alt+k");
      await pageBack();
    } finally {
      unblockWrites(id);
    }
    // The new page takes the conversation the ended one could not store, and stores it.
    await until(() => writtenAt(id) > first, "the conversation to be stored", { timeoutMs: 90000 });
    await restart();
    assert.deepEqual(talk(await loaded(id)), [
      "you: Before the disk fills", "ai: Sandbox reply to: Before the disk fills",
      "you: Saved after the page came back", "ai: Sandbox reply to: Saved after the page came back",
    ]);
  });
});
