// The conversation rail in the real window against the sandbox and a real keyring: stored
// conversations listed, the end-of-session transcript and trim, deleting, the encrypted handover
// export and its import, the move of the older in-page database, and a locked keyring at start.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync, chmodSync } from "node:fs";
import { join } from "node:path";

import { AppWindow, TUTORIAL_OFF, appEnv, freshHome, sharedWindow, startSandbox, until } from "./harness.mjs";
import { lockKeyring, unlockKeyring } from "./keyring.mjs";

const home = freshHome("vault");
const downloads = join(home.home, "Downloads");
const s = new AppWindow("vault");
const { after, before, describe, it } = sharedWindow(s, { home });
let sandbox;
let env;

// The account's key is in the same keyring, so chat waits for the unlock too.
const LOCKED_TEXT =
  "History locked — unlock the system keyring. Your saved conversations come back here by themselves, and this conversation is saved then. Sending waits for it too: your account's key is in the same keyring.";
const ACCOUNT_LOCKED = "the system keyring is locked — unlock it to send; your account is still on this device";
const text = (css) => s.run("return document.querySelector(arguments[0])?.textContent ?? null", css);
const rows = () =>
  s.run(`return [...document.querySelectorAll("#sessions .session")].map((r) => ({
    id: r.dataset.id, title: r.querySelector(".st").textContent, count: r.querySelector(".sc").textContent, cur: r.classList.contains("cur") }))`);
const state = (expr) =>
  s.runAsync(`import(new URL("shell/state.js", location.href)).then(({ state: st }) => done(${expr}), (e) => done({ error: String(e) }))`);
const saved = async (session, updated) => assert.equal((await s.invoke("vault_save", { session, updated })).ok, true);
const loaded = async (id) => (await s.invoke("vault_load", { id })).value;
const talk = (n, tag) => Array.from({ length: n }, (_, i) => (i % 2 ? { role: "ai", text: `${tag} answer ${i}`, model: "demo-free" } : { role: "you", text: `${tag} question ${i}` }));
const conv = (id, title, messages, created = "2026-01-02T10:00:00.000Z") => ({ id, title, model: "demo-free", created, messages });

// The page as after a start: the catalogue loaded and the rail drawn from the vault.
async function started() {
  await s.ready();
  await s.catalogueLoaded();
  await s.waitFor("return document.querySelector('#sessions > *') !== null", { timeoutMs: 30000 });
  await s.closeSheets();
}
async function reload() {
  await s.reload();
  await started();
}
async function restart() {
  await s.stop();
  await s.launch({ env, ready: false });
  await started();
}

// Points at the row, then clicks its hover button (⤓ or ✕).
async function rowButton(id, title) {
  const row = await s.find(`#sessions .session[data-id="${id}"]`);
  await s.cmd("POST", "/actions", {
    actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin: row, x: 0, y: 0 }] }],
  });
  await s.click(`#sessions .session[data-id="${id}"] .sb[title="${title}"]`);
}

const files = () => readdirSync(downloads).sort();

before(async () => {
  sandbox = await startSandbox(home, { control: true });
  env = appEnv(home, sandbox.vars);
  await s.launchWithSettings({ env, settings: TUTORIAL_OFF });
  await started();
});

after(async () => {
  await s.stop();
  sandbox?.stop();
});

// Sending needs an account and the sandbox's terms accepted; the page takes both in at a reload.
async function readyToSend() {
  assert.equal((await s.invoke("account_new", { force: false })).ok, true);
  await s.run(`localStorage.setItem("corvl.termsAccepted", JSON.stringify({ sandbox: "none" }))`);
  await reload();
}
// Sends `question` in the open conversation.
async function ask(question) {
  await s.typeInto("#input", question);
  await s.pressKey("\uE007");
}
const answered = (n) => until(async () => (await state("!st.busy && st.messages.filter((m) => m.role === 'ai').length")) === n, "the answer", { timeoutMs: 90000 });

describe("sessions rail", () => {
  it("starts with the empty text, then lists stored conversations newest first with title and count", async () => {
    assert.equal(await text("#sessions"), "No saved conversations yet. Your history is encrypted on this device — nothing leaves it.");
    await saved(conv("c-old", "Oldest <b>one</b>", talk(2, "old")), 1000);
    await saved(conv("c-new", "Newest", talk(5, "new")), 3000);
    await saved(conv("c-mid", "Middle", talk(3, "mid")), 2000);
    await reload();
    assert.deepEqual(await rows(), [
      { id: "c-new", title: "Newest", count: "◆ 5 msgs", cur: false },
      { id: "c-mid", title: "Middle", count: "◆ 3 msgs", cur: false },
      { id: "c-old", title: "Oldest <b>one</b>", count: "◆ 2 msgs", cur: false },
    ]);
    await s.click('#sessions .session[data-id="c-mid"]');
    await s.waitFor("return document.querySelector('#sessions .session.cur')?.dataset.id === 'c-mid'");
    assert.equal(await s.run("return document.querySelectorAll('#threadCol .msg').length"), 3);
    await s.shot("rail");
    // The save mark shows for a moment after a save, then hides again.
    const shown = await s.runAsync(`import(new URL("vault/rail.js", location.href)).then((r) => { r.flashSaved(); done(document.getElementById("saveInd").classList.contains("on")); })`);
    assert.equal(shown, true);
    await s.shot("saved-mark");
    await s.waitFor("return !document.getElementById('saveInd').classList.contains('on')");
    // Its answers' model is offered but its provider's terms are not accepted yet: the terms gate asks.
    await saved(conv("c-paid", "Paid", [{ role: "you", text: "q" }, { role: "ai", text: "a", model: "demo-paid" }]), 3500);
    await reload();
    await s.click('#sessions .session[data-id="c-paid"]');
    await s.waitFor("return document.getElementById('termsScrim').classList.contains('open')");
    await s.closeSheets();
  });

  it("leaving a conversation of 7 entries downloads its transcript once and keeps its last 6", async () => {
    rmSync(downloads, { recursive: true, force: true });
    await saved(conv("c-long", "Long talk: part 1", talk(7, "long")), 4000);
    await reload();
    await s.click('#sessions .session[data-id="c-long"]');
    await until(async () => (await state("st.current?.id")) === "c-long", "the long conversation to open");
    await s.click(".newchat");
    await until(async () => (await state("st.current.messages.length === 0 && st.current.id !== 'c-long'")) === true, "a new conversation");
    assert.deepEqual(files(), ["Long-talk-part-1-2026-01-02.md"]);
    assert.equal(await text("#price"), "full transcript saved to your downloads as Long-talk-part-1-2026-01-02.md — this conversation keeps its last 6 entries");
    await s.shot("transcript-saved");
    const transcript = readFileSync(join(downloads, "Long-talk-part-1-2026-01-02.md"), "utf8");
    assert.equal(transcript.match(/^## (user|assistant)$/gm).length, 7);
    assert.match(transcript, /^title: "Long talk: part 1"$/m);
    assert.equal((await loaded("c-long")).messages.length, 6);
    await s.click('#sessions .session[data-id="c-long"]');
    await until(async () => (await state("st.current?.id")) === "c-long", "the long conversation to reopen");
    assert.equal(await s.run("return document.querySelectorAll('#threadCol .msg').length"), 6);
    assert.equal(await state("st.messages[0].text"), "long answer 1");
    // Reopening its own row reloads it without ending it; leaving it again exports nothing.
    await s.click('#sessions .session[data-id="c-long"]');
    await s.click(".newchat");
    await until(async () => (await state("st.current.id !== 'c-long'")) === true, "a new conversation");
    assert.deepEqual(files(), ["Long-talk-part-1-2026-01-02.md"]);
  });

  it("leaving a long conversation keeps its earlier generated picture with its question, and says so", async () => {
    rmSync(downloads, { recursive: true, force: true });
    // A 1×1 PNG, as a picture model's answer carries it.
    const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
    const picture = { role: "ai", text: "Here is your picture.", model: "demo-picture", images: [{ mimeType: "image/png", data: PNG }] };
    const messages = [{ role: "you", text: "draw a dot" }, picture, ...talk(8, "pics")];
    await saved(conv("c-pics", "Pictures", messages), 4500);
    await reload();
    await s.click('#sessions .session[data-id="c-pics"]');
    await until(async () => (await state("st.current?.id")) === "c-pics", "the conversation to open");
    await s.click(".newchat");
    await until(async () => (await state("st.current.id !== 'c-pics'")) === true, "a new conversation");
    assert.deepEqual(files(), ["Pictures-2026-01-02.md"]);
    assert.equal(await text("#price"), "full transcript saved to your downloads as Pictures-2026-01-02.md — this conversation keeps its last 6 entries and the earlier answer with pictures (the transcript is text only)");
    const kept = (await loaded("c-pics")).messages;
    assert.deepEqual(kept, [messages[0], messages[1], ...messages.slice(-6)]);
    await s.click('#sessions .session[data-id="c-pics"]');
    await until(async () => (await state("st.current?.id")) === "c-pics", "the conversation to reopen");
    await s.waitFor("const i = document.querySelector('#threadCol img[alt=\"generated image\"]'); return !!i && i.complete && i.naturalWidth === 1");
    await s.shot("picture-kept");
    // Left again with nothing new, it is not exported again.
    await s.click(".newchat");
    await until(async () => (await state("st.current.id !== 'c-pics'")) === true, "a new conversation");
    assert.deepEqual(files(), ["Pictures-2026-01-02.md"]);
  });

  it("a conversation deleted while its transcript waits for the download report stays deleted, also after a restart", async () => {
    rmSync(downloads, { recursive: true, force: true });
    await saved(conv("c-gone", "Gone soon", talk(8, "gone")), 6000);
    await reload();
    await s.click('#sessions .session[data-id="c-gone"]');
    await until(async () => (await state("st.current?.id")) === "c-gone", "the conversation to open");
    // The desktop layer's report of the download is held back until the row is deleted.
    let fresh;
    await s.runAsync(`import(new URL("backend.js", location.href)).then(({ Backend }) => {
      window.__held = []; window.__listen = Backend.onDownloadDone;
      Backend.onDownloadDone = (cb) => window.__listen((p) => window.__held.push(() => cb(p)));
      done(true); })`);
    try {
      await s.click(".newchat");
      await until(async () => (await s.run("return window.__held.length")) > 0, "the download report");
      await rowButton("c-gone", "Delete");
      await until(async () => !(await rows()).some((r) => r.id === "c-gone"), "the row to go");
      // The delete left a fresh conversation; the one the ended export then starts replaces it.
      fresh = await state("st.current.id");
      await s.run("window.__held.forEach((report) => report())");
    } finally {
      await s.runAsync(`import(new URL("backend.js", location.href)).then(({ Backend }) => { Backend.onDownloadDone = window.__listen; done(true); })`);
    }
    await until(async () => (await state("st.current.id")) !== fresh, "the export to end");
    // It keeps nothing: the line names only the download.
    assert.equal(await text("#price"), "full transcript saved to your downloads as Gone-soon-2026-01-02.md");
    assert.deepEqual(files(), ["Gone-soon-2026-01-02.md"]);
    assert.equal(await loaded("c-gone"), null);
    assert.ok(!(await rows()).some((r) => r.id === "c-gone"));
    await restart();
    assert.equal(await loaded("c-gone"), null);
    assert.ok(!(await rows()).some((r) => r.id === "c-gone"));
  });

  it("with the download folder unwritable nothing is trimmed", async () => {
    rmSync(downloads, { recursive: true, force: true });
    // Root writes into any folder, so the folder is a plain file there.
    if (process.getuid() === 0) writeFileSync(downloads, "");
    else {
      mkdirSync(downloads);
      chmodSync(downloads, 0o555);
    }
    try {
      await saved(conv("c-keep", "Keep me", talk(8, "keep")), 5000);
      await reload();
      await s.click('#sessions .session[data-id="c-keep"]');
      await until(async () => (await state("st.current?.id")) === "c-keep", "the conversation to open");
      await s.click(".newchat");
      await until(async () => (await state("st.current.id !== 'c-keep'")) === true, "a new conversation");
      assert.equal((await loaded("c-keep")).messages.length, 8);
    } finally {
      if (process.getuid() !== 0) chmodSync(downloads, 0o755);
      rmSync(downloads, { recursive: true, force: true });
    }
  });

  it("deleting the open conversation leaves a fresh one and drops its row", async () => {
    await s.click('#sessions .session[data-id="c-keep"]');
    await until(async () => (await state("st.current?.id")) === "c-keep", "the conversation to open");
    await rowButton("c-keep", "Delete");
    await until(async () => !(await rows()).some((r) => r.id === "c-keep"), "the row to go");
    assert.equal(await state("st.current.id !== 'c-keep' && st.current.messages.length === 0"), true);
    assert.equal(await loaded("c-keep"), null);
    assert.equal(await s.run("return document.querySelectorAll('#threadCol .msg').length"), 0);
  });

  it("an answered turn moves its own row to the top with the new count and leaves the other rows as drawn", async () => {
    await saved(conv("c-turn", "Answer me", talk(2, "turn")), 500);
    // Sending needs the sandbox's terms accepted and an account; Send without one says so until
    // the account is made.
    await s.run(`localStorage.setItem("corvl.termsAccepted", JSON.stringify({ sandbox: "none" }))`);
    await reload();
    await s.typeInto("#input", "Who sends this?");
    await s.pressKey("\uE007");
    await s.waitFor(`return document.getElementById("price").textContent === "an account is needed first — create or restore one, then send"`);
    await s.waitFor("return document.getElementById('acctScrim').classList.contains('open')");
    await s.click("//*[@id='acctScrim']//button[normalize-space(.)='Create new account']", "xpath");
    await s.waitFor("return /^account .+ · session #0$/.test(document.getElementById('acctLine')?.textContent)", { timeoutMs: 90000 });
    await s.waitFor(`return document.getElementById("price").textContent === "ready"`);
    await s.closeSheets();
    await s.click('#sessions .session[data-id="c-turn"]');
    await until(async () => (await state("st.current?.id")) === "c-turn", "the conversation to open");
    const others = (await rows()).map((r) => r.id).filter((id) => id !== "c-turn");
    assert.ok(others.length >= 2, JSON.stringify(others));
    await s.run(`for (const row of document.querySelectorAll("#sessions > .swipe")) row.__drawn = row.dataset.id;`);
    await s.watchSaves();
    await ask("Is this saved?");
    // The question's own save already counts 4 messages: the answer's save is waited for.
    await answered(2);
    await s.savesLanded();
    assert.equal((await rows())[0]?.count, "◆ 4 msgs");
    assert.deepEqual((await rows()).map((r) => r.id), ["c-turn", ...others]);
    assert.deepEqual(
      await s.run(`return [...document.querySelectorAll("#sessions > .swipe")].map((row) => row.__drawn ?? null)`),
      [null, ...others]
    );
    assert.equal((await rows())[0].cur, true);
    // The rail says what the vault lists.
    const listed = (await s.invoke("vault_list", {})).value;
    assert.deepEqual(listed.map((x) => [x.id, `◆ ${x.count} msgs`]), (await rows()).map((r) => [r.id, r.count]));
    // The question's own store, before it was sent, also counts four entries (its answer a
    // stand-in): the answer's store follows the answer.
    await until(async () => (await loaded("c-turn")).messages.at(-1)?.role === "ai", "the answer to be stored", { timeoutMs: 30000 });
  });
});

const vaultDir = join(home.dataHome, "com.corvelline.app", "vault");
const stored = () => readdirSync(vaultDir);
describe("saving at the edges", () => {
  // Set up by the rail's last test too; here again for a fresh window after a failure.
  before(readyToSend);

  it("an answer that met a full data folder is stored by a retry once space is back, and by the close of the window", async () => {
    await s.click(".newchat");
    await until(async () => (await state("st.current.messages.length")) === 0, "a new conversation");
    const id = await state("st.current.id");
    const blocker = join(vaultDir, `${id}.json.tmp`);
    mkdirSync(blocker, { recursive: true });  // the store's atomic write cannot create its temporary file
    try {
      await ask("Stored later?");
      await answered(1);
      await s.waitFor("return document.getElementById('price').textContent === 'save failed — see console'");
      assert.ok(!stored().includes(`${id}.json`));
      await s.shot("save-failed");
    } finally {
      rmSync(blocker, { recursive: true, force: true });
    }
    // Space is back: a retry a little later stores it, and the failure's line goes.
    await until(() => stored().includes(`${id}.json`), "the retry to store it", { timeoutMs: 90000 });
    assert.equal((await loaded(id)).messages.filter((m) => m.role === "ai").length, 1);
    await s.waitFor("return document.getElementById('price').textContent === 'ready'");

    mkdirSync(blocker, { recursive: true });
    try {
      await ask("And this one?");
      await answered(2);
      await s.waitFor("return document.getElementById('price').textContent === 'save failed — see console'");
    } finally {
      rmSync(blocker, { recursive: true, force: true });
    }
    // The window is closed as the user closes it, before the next retry; the close waits for the save.
    await s.run(`setTimeout(() => window.__shell.core.invoke("e2e_close_window"), 100)`);
    await until(() => s.run("return 1").then(() => false, () => true), "the window to close", { timeoutMs: 60000 });
    await s.stop();
    await s.launch({ env, ready: false });
    await started();
    const kept = await loaded(id);
    assert.deepEqual(kept.messages.filter((m) => m.role === "you").map((m) => m.text), ["Stored later?", "And this one?"]);
    assert.equal(kept.messages.filter((m) => m.role === "ai").length, 2);
  });

  it("deleting the open conversation while its answer arrives is final: the answer is not stored, also after a restart", async () => {
    await s.click(".newchat");
    await until(async () => (await state("st.current.messages.length")) === 0, "a new conversation");
    const id = await state("st.current.id");
    await ask("Keep this one?");
    await answered(1);
    await until(async () => (await rows()).some((r) => r.id === id), "its row");
    // The arrived answer is held back in the page until the row is deleted.
    await s.runAsync(`import(new URL("backend.js", location.href)).then(({ Backend }) => {
      window.__held = []; window.__chat = Backend.chat;
      Backend.chat = (req, cb) => window.__chat(req, { ...cb, onDone: (r) => window.__held.push(() => cb.onDone(r)) });
      done(true); })`);
    try {
      await ask("Is this one saved?");
      await until(async () => (await s.run("return window.__held.length")) > 0, "the answer to arrive");
      assert.equal(await state("st.busy"), true);
      await rowButton(id, "Delete");
      await until(async () => !(await rows()).some((r) => r.id === id), "the row to go");
      assert.ok(!stored().includes(`${id}.json`));
      await s.run("window.__held.forEach((answer) => answer())");
    } finally {
      await s.runAsync(`import(new URL("backend.js", location.href)).then(({ Backend }) => { Backend.chat = window.__chat; done(true); })`);
    }
    await until(async () => ![null, id].includes(await state("st.busy ? null : st.current.id")), "the new conversation the delete asked for");
    assert.equal(await loaded(id), null);
    assert.ok(!stored().includes(`${id}.json`));
    assert.ok(!(await rows()).some((r) => r.id === id));
    await restart();
    assert.equal(await loaded(id), null);
    assert.ok(!(await rows()).some((r) => r.id === id));
  });
});

describe("handover export and import", () => {
  const PASS = "correct horse battery";
  const messages = [{ role: "you", text: "What is a mixnet?" }, { role: "ai", text: "A network that **mixes** <b>packets</b>.", model: "demo-free" }];

  it("an encrypted export imports again only with its passphrase, as a new row with the same messages", async () => {
    rmSync(downloads, { recursive: true, force: true });
    await saved(conv("c-exp", "Mixnets: a primer", [...messages, { role: "err", text: "boom", retry: { text: "again" } }]), 6000);
    await reload();
    await rowButton("c-exp", "Export");
    await s.waitFor("return document.getElementById('hoScrim').classList.contains('open')");
    const preview = await s.run("return document.getElementById('hoPreview').innerHTML");
    assert.match(preview, /<span class="hokey">title<\/span>: "Mixnets: a primer"/);
    assert.match(preview, /&lt;b&gt;packets&lt;\/b&gt;/);
    assert.doesNotMatch(preview, /boom/);
    await s.shot("export");
    // An empty passphrase only focuses the field.
    await s.click('#hoScrim [data-args="true"]');
    assert.equal(await s.run("return document.activeElement?.id"), "hoPass");
    await s.typeInto("#hoPass", PASS);
    await s.click('#hoScrim [data-args="true"]');
    await s.waitFor("return !document.getElementById('hoScrim').classList.contains('open')", { timeoutMs: 60000 });
    assert.deepEqual(files(), ["handover.md.enc"]);
    const envelope = readFileSync(join(downloads, "handover.md.enc"), "utf8");
    assert.equal(JSON.parse(envelope).tag, "corvelline-enc@1");

    // The rail's button opens the hidden chooser (the chooser itself is held back here).
    await s.run("window.__picked = 0; document.getElementById('importFile').addEventListener('click', (e) => { window.__picked++; e.preventDefault(); }, { once: true })");
    await s.click("[data-click='pickImport']");
    await s.waitFor("return window.__picked === 1");
    const before = (await rows()).length;
    await s.run(`
      const input = document.getElementById("importFile");
      const dt = new DataTransfer();
      dt.items.add(new File([arguments[0]], "handover.md.enc"));
      input.files = dt.files;
      input.dispatchEvent(new Event("change", { bubbles: true }));`, envelope);
    await s.waitFor("return document.getElementById('impScrim').classList.contains('open')");
    await s.waitFor("return document.activeElement?.id === 'impPass'");
    await s.typeInto("#impPass", "wrong");
    await s.pressKey("\uE007");
    await s.waitFor("return document.getElementById('impStatus').textContent === 'Wrong passphrase or corrupted file.'", { timeoutMs: 60000 });
    assert.equal(await s.isOpen("impScrim"), true);
    await s.shot("import");
    await s.typeInto("#impPass", PASS);
    await s.click("#impScrim .btn.primary");
    await s.waitFor("return document.getElementById('price').textContent === 'imported ✓'", { timeoutMs: 60000 });
    assert.equal(await s.isOpen("impScrim"), false);
    const now = await rows();
    assert.equal(now.length, before + 1);
    const added = now.find((r) => r.cur);
    assert.ok(added && added.id !== "c-exp");
    assert.equal(added.title, "Mixnets: a primer");
    assert.deepEqual((await loaded(added.id)).messages, messages.map(({ role, text }) => ({ role, text })));
    await s.shot("imported");
  });

  it("a plain file without messages is refused; a failed save is shown and the list redrawn", async () => {
    const pick = (body, name) =>
      s.run(`
        const input = document.getElementById("importFile");
        const dt = new DataTransfer();
        dt.items.add(new File([arguments[0]], arguments[1]));
        input.files = dt.files;
        input.dispatchEvent(new Event("change", { bubbles: true }));`, body, name);
    await pick("---\nschema: corvelline/handover@1\ntitle: x\n---\n", "empty.md");
    await s.waitFor("return document.getElementById('price').textContent === 'no conversation found in that file'");
    // A save the core refuses: the page's next ids are not valid vault ids.
    await s.run("window.__uuid = crypto.randomUUID; crypto.randomUUID = () => 'not.valid'");
    try {
      await pick("## user\n\nhello\n\n## assistant\n\nhi\n", "plain.md");
      await s.waitFor("return document.getElementById('price').textContent === 'save failed — see console'");
    } finally {
      await s.run("crypto.randomUUID = window.__uuid");
    }
    assert.equal(await state("st.current.messages.length"), 2);
    assert.equal((await rows()).some((r) => r.id === "not.valid"), false);
    // While an answer is on its way the open conversation is not replaced.
    const open = await state("st.current.id");
    await state("(st.busy = true)");
    try {
      await pick("## user\n\nlater\n", "later.md");
      await s.waitFor("return document.getElementById('price').textContent === 'wait for the current answer to finish before importing'");
      assert.equal(await state("st.current.id"), open);
    } finally {
      await state("(st.busy = false)");
    }
  });

  it("a conversation that cannot be loaded or removed says so", async () => {
    const act = (fn) =>
      s.runAsync(`import(new URL("vault/rail.js", location.href)).then(async (r) => { await r.${fn}("bad.id"); done(document.getElementById("price").textContent); })`);
    assert.equal(await act("openSession"), "load failed — see console");
    assert.equal(await act("deleteSession"), "delete failed — see console");
    assert.equal(await act("exportSession"), "export failed: invalid session id");
  });
});

// Creates the older in-page database with its key and the given conversations.
async function oldDatabase(convs) {
  const r = await s.runAsync(`
    (async () => {
      const raw = crypto.getRandomValues(new Uint8Array(32));
      const key = await crypto.subtle.importKey("raw", raw, "AES-GCM", false, ["encrypt"]);
      const records = [];
      for (const [c, updated] of arguments[0]) {
        const iv = crypto.getRandomValues(new Uint8Array(12));
        const ct = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, new TextEncoder().encode(JSON.stringify(c))));
        records.push({ id: c.id, blob: { iv: [...iv], ct: [...ct] }, updated });
      }
      const req = indexedDB.open("corvelline", 1);
      req.onupgradeneeded = () => { req.result.createObjectStore("sessions", { keyPath: "id" }); req.result.createObjectStore("keys"); };
      const db = await new Promise((ok, no) => { req.onsuccess = () => ok(req.result); req.onerror = () => no(req.error); });
      const tx = db.transaction(["sessions", "keys"], "readwrite");
      for (const rec of records) tx.objectStore("sessions").put(rec);
      tx.objectStore("keys").put(raw, "uurehn-imj-qwe");
      await new Promise((ok, no) => { tx.oncomplete = ok; tx.onerror = () => no(tx.error); });
      db.close();
      return true;
    })().then(done, (e) => done(String(e)));`, convs);
  assert.equal(r, true);
}
const oldDbNames = () => s.runAsync("indexedDB.databases().then((l) => done(l.map((d) => d.name)), (e) => done(String(e)))");

describe("moving the older in-page database", () => {
  it("moves its conversations at the next start, deletes it and keeps the settings", async () => {
    // Stamped ahead of everything stored so far, so they lead the list.
    const soon = Date.now() + 3600000;
    await oldDatabase([[conv("m-one", "Moved one", talk(2, "m1")), soon], [conv("m-two", "Moved two", talk(3, "m2")), soon + 1]]);
    await s.run("localStorage.setItem('corvl.prune', JSON.stringify({ ctxPairs: 2 })); localStorage.setItem('corvl.e2e.kept', 'yes')");
    await restart();
    const listed = await rows();
    assert.deepEqual(listed.slice(0, 2).map((r) => [r.id, r.title, r.count]), [["m-two", "Moved two", "◆ 3 msgs"], ["m-one", "Moved one", "◆ 2 msgs"]]);
    assert.deepEqual((await loaded("m-one")).messages, talk(2, "m1"));
    assert.equal((await oldDbNames()).includes("corvelline"), false);
    const settings = () => s.run("return ['corvl.e2e.kept', 'corvl.prune', 'corvl.tutorial'].map((k) => localStorage.getItem(k))");
    await until(async () => JSON.stringify(await settings()) === JSON.stringify(["yes", JSON.stringify({ ctxPairs: 2 }), "0"]), "the settings to come back");
  });

  it("keeps the database when one conversation cannot be saved, and says so", async () => {
    const soon = Date.now() + 7200000;
    await oldDatabase([[conv("m-three", "Moved three", talk(2, "m3")), soon], [conv("bad.id", "Refused", talk(2, "bad")), soon + 1]]);
    await restart();
    assert.equal((await rows())[0].id, "m-three");
    assert.equal((await oldDbNames()).includes("corvelline"), true);
    const lines = await s.runAsync(`
      const lines = [];
      const warn = console.warn;
      console.warn = (...a) => lines.push(a.map(String).join(" "));
      import(new URL("vault.js", location.href)).then(({ Vault }) => Vault.init())
        .then(() => { console.warn = warn; done(lines); }, (e) => { console.warn = warn; done(String(e)); });`);
    assert.ok(lines.some((l) => l.startsWith("[vault] could not move chat bad.id")), JSON.stringify(lines));
    assert.ok(lines.includes("[vault] migration incomplete (1 failed, 0 unverified) — IndexedDB kept, retrying next start"), JSON.stringify(lines));
    await s.runAsync("const d = indexedDB.deleteDatabase('corvelline'); d.onsuccess = d.onerror = d.onblocked = () => done(true);");
  });
});

describe("locked keyring", () => {
  it("shows only the unavailable text in the rail and saves nothing; unlocked, the rail lists again", async () => {
    await s.stop();
    lockKeyring();
    try {
      await s.launch({ env, ready: false });
      await s.ready();
      await s.waitFor("return document.querySelector('#sessions > *') !== null", { timeoutMs: 90000 });
      await s.closeSheets();
      assert.equal(await s.run("return document.querySelectorAll('#sessions > *').length"), 1);
      // The cause is named, not the browser text with its console shortcut.
      assert.equal(await text("#sessions .empty.err"), LOCKED_TEXT);
      const status = await s.runAsync(`
        Promise.all(["shell/state.js", "vault/persist.js"].map((p) => import(new URL(p, location.href))))
          .then(async ([{ state: st }, { persist }]) => { st.messages.push({ role: "you", text: "q" }); await persist("q"); done(document.getElementById("price").textContent); });`);
      assert.equal(status, "not saved — vault unavailable");
      await s.shot("locked");
    } finally {
      await unlockKeyring();
    }
    await restart();
    assert.ok((await rows()).some((r) => r.id === "m-three"));
  });

  it("locked at start, then unlocked: the stored conversations appear and the one held meanwhile is stored, without a restart", async () => {
    // The account is on this device, its key in the keyring that is locked next; the terms are accepted.
    if (!(await state("!!st.account"))) assert.equal((await s.invoke("account_new", { force: false })).ok, true);
    await s.run(`localStorage.setItem("corvl.termsAccepted", JSON.stringify({ sandbox: "none" }))`);
    await s.stop();
    lockKeyring();
    let id;
    try {
      await s.launch({ env, ready: false });
      await s.ready();
      await s.waitFor("return document.querySelector('#sessions .empty.err') !== null", { timeoutMs: 90000 });
      await s.closeSheets();
      assert.equal(await text("#sessions"), LOCKED_TEXT);
      // Send names the lock, not the advice to make an account; the line goes once unlocked.
      await s.typeInto("#input", "Sent while locked?");
      await s.pressKey("\uE007");
      await s.waitFor(`return document.getElementById("price").textContent === ${JSON.stringify(ACCOUNT_LOCKED)}`);
      await s.closeSheets();
      // A turn ends while the vault is shut, as the send pipeline ends one.
      id = await s.runAsync(`
        Promise.all(["shell/state.js", "vault/persist.js"].map((p) => import(new URL(p, location.href))))
          .then(async ([{ state: st }, { persist }]) => {
            st.messages.push({ role: "you", text: "held while locked" }, { role: "err", text: "no account", retry: { text: "held while locked" } });
            await persist("held while locked");
            done(st.current.id);
          });`);
      assert.equal(await text("#price"), "not saved — vault unavailable");
      assert.ok(!stored().includes(`${id}.json`));
    } finally {
      await unlockKeyring();
    }
    await until(async () => (await rows()).some((r) => r.id === "m-three"), "the stored conversations", { timeoutMs: 90000 });
    await until(() => stored().includes(`${id}.json`), "the held conversation to be stored", { timeoutMs: 30000 });
    await until(async () => (await text("#price")) !== ACCOUNT_LOCKED && (await text("#price")) !== "not saved — vault unavailable", "the lock's lines to go", { timeoutMs: 90000 });
    const kept = await loaded(id);
    assert.equal(kept.title, "held while locked");
    assert.deepEqual(kept.messages.map((m) => m.role), ["you", "err"]);
    assert.ok((await rows()).some((r) => r.id === id && r.cur));
    await s.shot("unlocked");
  });
});
