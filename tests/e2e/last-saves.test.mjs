// The last saves of a conversation in the real window: a close that cannot store one asks first in
// a native message (kept open, the conversation is stored once the disk takes it), a close while a
// save is on its way waits for it, and a delete is final against every save of it that began
// before the delete.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";

import { AppWindow, TERMS_ACCEPTED, TUTORIAL_OFF, appEnv, freshHome, sharedWindow, startSandbox, until } from "./harness.mjs";

const home = freshHome("last-saves");
const vaultDir = join(home.dataHome, "com.corvelline.app", "vault");
const s = new AppWindow("last-saves");
const { after, before, describe, it } = sharedWindow(s, { home });
let sandbox;
let env;

const state = (expr) =>
  s.runAsync(`import(new URL("shell/state.js", location.href)).then(({ state: st }) => done(${expr}), (e) => done({ error: String(e) }))`);
const stored = () => readdirSync(vaultDir);
const onDisk = (id) => readFileSync(join(vaultDir, `${id}.json`));
const loaded = async (id) => (await s.invoke("vault_load", { id })).value;
const rowIds = () => s.run(`return [...document.querySelectorAll("#sessions .session")].map((r) => r.dataset.id)`);

async function started() {
  await s.ready();
  await s.catalogueLoaded();
  await s.waitFor("return document.querySelector('#sessions > *') !== null", { timeoutMs: 30000 });
  await s.closeSheets();
}
async function restart() {
  await s.stop();
  await s.launch({ env, ready: false });
  await started();
}
// A fresh conversation; gives its id.
async function fresh() {
  await s.click(".newchat");
  await until(async () => (await state("st.current.messages.length")) === 0, "a new conversation");
  await s.watchSaves();
  return state("st.current.id");
}
async function ask(question) {
  await s.typeInto("#input", question);
  await s.pressKey("\uE007");
}
const answered = (n) =>
  until(async () => (await state("!st.busy && st.messages.filter((m) => m.role === 'ai').length")) === n, "the answer", { timeoutMs: 90000 });
// The store's atomic write of this conversation cannot create its temporary file while it is held.
// It is made once no save is on its way: one still writing that file would meet it half-way.
async function blockWrites(id) {
  await s.savesLanded();
  mkdirSync(join(vaultDir, `${id}.json.tmp`), { recursive: true });
}
const unblockWrites = (id) => rmSync(join(vaultDir, `${id}.json.tmp`), { recursive: true, force: true });
const windowGone = () => until(() => s.run("return 1").then(() => false, () => true), "the window to close", { timeoutMs: 60000 });

// The close's message is GTK's own window, found by its title as the one the program's window owns.
const xdo = (...args) => execFileSync("xdotool", args, { encoding: "utf8", timeout: 20000 }).trim();
const titled = (name) => {
  try {
    return xdo("search", "--onlyvisible", "--name", `^${name}$`).split("\n").filter(Boolean);
  } catch {
    return [];
  }
};
async function closeQuestion() {
  const id = await until(() => titled("Not saved — Corvelline")[0] ?? null, "the native message of the close");
  const owner = /window id # (0x[0-9a-f]+)/i.exec(execFileSync("xprop", ["-id", id, "WM_TRANSIENT_FOR"], { encoding: "utf8" }))?.[1];
  assert.equal(owner && xdo("getwindowname", String(Number(owner))), "Corvelline");
  assert.match(execFileSync("xprop", ["-id", id, "_NET_WM_STATE"], { encoding: "utf8" }), /_NET_WM_STATE_MODAL/);
  return { id, shown: (await s.invoke("e2e_close_question", {})).value };
}
function answerQuestion(id, key) {
  xdo("windowfocus", id);
  xdo("key", "--clearmodifiers", key);
  return until(() => !titled("Not saved — Corvelline").includes(id), "the message to close");
}

// The window closed without asking; after a restart the conversation holds these questions, each
// answered.
async function keptAfterClose(id, questions) {
  await windowGone();
  assert.deepEqual(titled("Not saved — Corvelline"), []);
  await restart();
  const kept = await loaded(id);
  assert.deepEqual(kept.messages.filter((m) => m.role === "you").map((m) => m.text), questions);
  assert.equal(kept.messages.filter((m) => m.role === "ai").length, questions.length);
}

// Backend.vaultSave of one conversation held in the page until released: a save that began.
const holdSaves = (id) =>
  s.runAsync(`import(new URL("backend.js", location.href)).then(({ Backend }) => {
    window.__heldSaves = []; window.__vaultSave ??= Backend.vaultSave;
    Backend.vaultSave = (session) => session?.id !== arguments[0] ? window.__vaultSave(session)
      : new Promise((ok, no) => window.__heldSaves.push(() => {
          const sent = window.__vaultSave(session);
          sent.then(ok, no);
          return sent;
        }));
    done(true); })`, id);
const releaseSaves = () =>
  s.runAsync(`import(new URL("backend.js", location.href)).then(({ Backend }) => {
    if (window.__vaultSave) Backend.vaultSave = window.__vaultSave;
    Promise.allSettled((window.__heldSaves ?? []).splice(0).map((go) => go())).then((r) => done(r.map((x) => x.status === "fulfilled" ? "stored" : String(x.reason))));
  })`);
const heldSaves = () => s.run("return window.__heldSaves?.length ?? 0");
async function deleteRow(id) {
  const row = await s.find(`#sessions .session[data-id="${id}"]`);
  await s.cmd("POST", "/actions", {
    actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin: row, x: 0, y: 0 }] }],
  });
  await s.click(`#sessions .session[data-id="${id}"] .sb[title="Delete"]`);
  await until(async () => !(await rowIds()).includes(id), "the row to go");
}

before(async () => {
  sandbox = await startSandbox(home, { control: true });
  env = appEnv(home, sandbox.vars);
  await s.launchWithSettings({ env, settings: { ...TUTORIAL_OFF, ...TERMS_ACCEPTED } });
  await s.ready();
  // Sending needs an account; the page takes it in at its next start.
  assert.equal((await s.invoke("account_new", { force: false })).ok, true);
  await s.reload();
  await started();
});

after(async () => {
  await s.stop();
  sandbox?.stop();
});

describe("a close that cannot store a conversation", () => {
  it("names it and why in a native message; kept open, the conversation is stored once the disk takes it", async () => {
    const id = await fresh();
    await ask("Kept at the close?");
    await answered(1);
    await blockWrites(id);
    const before = onDisk(id);
    try {
      await ask("And this answer?");
      await answered(2);
      await s.waitFor("return document.getElementById('price').textContent === 'save failed — see console'");
      await s.run(`setTimeout(() => window.__shell.core.invoke("e2e_close_window"), 100)`);
      const { id: dialog, shown } = await closeQuestion();
      assert.deepEqual(shown, {
        title: "Not saved — Corvelline",
        text: "A conversation is not saved",
        secondary: "“Kept at the close?” — Is a directory (os error 21)\n\nIf the window closes now, it is lost. Keep the " +
          "window open to fix the cause (for example, free some disk space): it is saved again within a minute, and " +
          "again when you close the window.",
      });
      // The window is still there behind it, and stays when the message is dismissed.
      assert.equal(await s.run("return document.getElementById('price').textContent"), "save failed — see console");
      await answerQuestion(dialog, "Escape");
      assert.equal(await s.run("return document.querySelectorAll('#threadCol .msg').length > 0"), true);
      // The core holds the failed save for a next page; the disk still has the file as it was.
      assert.deepEqual(onDisk(id), before);
    } finally {
      unblockWrites(id);
    }
    // Space is back: the next close stores it and closes at once.
    await s.run(`setTimeout(() => window.__shell.core.invoke("e2e_close_window"), 100)`);
    await keptAfterClose(id, ["Kept at the close?", "And this answer?"]);
  });

  it("“Close without saving” closes the window, and the conversation is as the disk last took it", async () => {
    const id = await fresh();
    await ask("Lost at the close?");
    await answered(1);
    await blockWrites(id);
    try {
      await ask("This one is lost");
      await answered(2);
      await s.waitFor("return document.getElementById('price').textContent === 'save failed — see console'");
      await s.run(`setTimeout(() => window.__shell.core.invoke("e2e_close_window"), 100)`);
      const { id: dialog, shown } = await closeQuestion();
      assert.match(shown.secondary, /^“Lost at the close\?” — Is a directory \(os error 21\)\n/);
      await answerQuestion(dialog, "alt+c");
      await windowGone();
    } finally {
      unblockWrites(id);
    }
    await restart();
    assert.deepEqual((await loaded(id)).messages.filter((m) => m.role === "you").map((m) => m.text), ["Lost at the close?"]);
  });
});

describe("a close while a save is on its way", () => {
  it("waits for it: the answer shown before the close is there after the restart", async () => {
    const id = await fresh();
    await ask("Stored before the close?");
    await answered(1);
    // The question stored and sent, its answer held at the relay; then the answer's save held.
    await sandbox.apply("hold chat");
    let released = false;
    try {
      await ask("And this answer too?");
      await until(() => sandbox.held("chat") >= 1, "the question held at the relay");
      await holdSaves(id);
      await sandbox.apply("release chat");
      await answered(2);
      await until(async () => (await heldSaves()) >= 1, "the answer's save on its way");
      await s.runAsync(`import(new URL("backend.js", location.href)).then(({ Backend }) => {
        Backend.onWindowClosing(() => (window.__closing = true)); done(true); })`);
      await s.run(`setTimeout(() => window.__shell.core.invoke("e2e_close_window"), 100)`);
      await s.waitFor("return window.__closing === true");
      // The page was asked; the window stays while the save is held.
      assert.equal(await s.run("return document.querySelectorAll('#threadCol .msg').length > 0"), true);
      released = true;
      await releaseSaves().catch(() => {}); // the window may go before the answer
    } finally {
      await sandbox.apply("release chat");
      if (!released) await releaseSaves();
    }
    await keptAfterClose(id, ["Stored before the close?", "And this answer too?"]);
  });
});

describe("a delete against the saves that began before it", () => {
  it("the question's store before a send, held until after the delete, writes nothing; it does not come back", async () => {
    const id = await fresh();
    await ask("Delete me later");
    await answered(1);
    await until(async () => (await rowIds()).includes(id), "its row");
    await holdSaves(id);
    let results;
    try {
      await ask("Stored before it leaves?");
      await until(async () => (await heldSaves()) > 0, "the question's store");
      await deleteRow(id);
      assert.ok(!stored().includes(`${id}.json`));
    } finally {
      results = await releaseSaves();
    }
    assert.deepEqual(results, ["conversation deleted"]);
    // The answer still arrives; the new conversation the delete asked for begins then.
    await until(async () => ![null, id].includes(await state("st.busy ? null : st.current.id")), "the new conversation", { timeoutMs: 90000 });
    assert.ok(!stored().includes(`${id}.json`));
    assert.equal(await loaded(id), null);
    assert.notEqual(await s.run("return document.getElementById('price').textContent"), "save failed — see console");
    await restart();
    assert.equal(await loaded(id), null);
    assert.ok(!(await rowIds()).includes(id));
  });

  it("a retry of a failed save, held until after the delete, writes nothing; it does not come back", async () => {
    const id = await fresh();
    await ask("Stored once");
    await answered(1);
    await until(async () => (await rowIds()).includes(id), "its row");
    await blockWrites(id);
    try {
      await ask("Then its save fails");
      await answered(2);
      await s.waitFor("return document.getElementById('price').textContent === 'save failed — see console'");
    } finally {
      unblockWrites(id);
    }
    await holdSaves(id);
    let results;
    try {
      await until(async () => (await heldSaves()) > 0, "the retry a little later", { timeoutMs: 90000 });
      await deleteRow(id);
      assert.ok(!stored().includes(`${id}.json`));
    } finally {
      results = await releaseSaves();
    }
    assert.deepEqual(results, ["conversation deleted"]);
    assert.ok(!stored().includes(`${id}.json`));
    assert.equal(await loaded(id), null);
    // Nothing is held for it any more: the window closes at once.
    await s.run(`setTimeout(() => window.__shell.core.invoke("e2e_close_window"), 100)`);
    await windowGone();
    assert.deepEqual(titled("Not saved — Corvelline"), []);
    await s.stop();
    await s.launch({ env, ready: false });
    await started();
    assert.equal(await loaded(id), null);
    assert.ok(!(await rowIds()).includes(id));
  });
});
