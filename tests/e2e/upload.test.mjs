// Attachments in the real window against the sandbox: drag and drop onto the chat column, the
// chip, the chunked upload in both modes through the core (with the upload peer's fault switches),
// a question sent with a file and its upload overlay, and the picture review with redaction.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";

import { AppWindow, ELEMENT, TUTORIAL_OFF, appEnv, freshHome, sharedWindow, startSandbox, until } from "./harness.mjs";
import { FIXTURE_METADATA, pdfTraces } from "./pdf-traces.mjs";

const home = freshHome("upload");
const s = new AppWindow("upload");
const { after, before, describe, it } = sharedWindow(s, { home });
let sandbox;

// Runs `body` in the page with st (state), up (upload), chip, review and drop at hand.
const MODULES = ["shell/state.js", "attachments/upload.js", "attachments/chip.js", "attachments/review.js", "attachments/drop.js"];
const page = (body, ...args) =>
  s.runAsync(
    `Promise.all(${JSON.stringify(MODULES)}.map((p) => import(new URL(p, location.href))))` +
      `.then(([{ state: st }, up, chip, review, drop]) => (async () => { ${body} })()).then(done, (e) => done({ error: String(e?.message ?? e) }))`,
    ...args
  );

// In the page: a File of n patterned bytes, and a drag event carrying files or text.
const PAGE_HELPERS = `
  window.__fileOf = (name, type, n) => new File([new Uint8Array(n).map((_, i) => (i * 31) & 255)], name, { type });
  window.__drag = (type, target, files, text) => {
    const dt = new DataTransfer();
    for (const f of files || []) dt.items.add(f);
    if (text) dt.setData("text/plain", text);
    const e = new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true });
    target.dispatchEvent(e);
    return e.defaultPrevented;
  };`;

const chipText = () => s.run("return document.getElementById('attachRow').textContent");

before(async () => {
  sandbox = await startSandbox(home, { control: true });
  // The content scan stays off here, so no scan result arrives after a test set its own.
  await s.launchWithSettings({
    env: appEnv(home, sandbox.vars),
    settings: { ...TUTORIAL_OFF, "corvl.guard": '{"scanImages":false}' },
  });
  await s.ready();
  await s.catalogueLoaded();
  await s.closeSheets();
  await s.run(PAGE_HELPERS);
  // Uploads at the default pacing take longer than a script's usual limit.
  await s.cmd("POST", "/timeouts", { script: 240000 });
});

after(async () => {
  await s.stop();
  sandbox?.stop();
});

describe("drag and drop", () => {
  it("keeps the zone while the pointer crosses child elements and hides it on leaving", async () => {
    const r = await s.run(`
      const main = document.getElementById("main"), thread = document.getElementById("thread");
      const f = [__fileOf("a.pdf", "application/pdf", 10)];
      const dragging = () => document.body.classList.contains("dragging");
      const seen = [];
      __drag("dragenter", main, f); seen.push(dragging());
      __drag("dragenter", thread, f); __drag("dragleave", main, f); seen.push(dragging());
      const over = __drag("dragover", thread, f);
      __drag("dragleave", thread, f); seen.push(dragging());
      __drag("dragleave", main, f); __drag("dragleave", main, f); seen.push(dragging());
      __drag("dragenter", main, f); seen.push(dragging());
      return { seen, over };`);
    assert.deepEqual(r, { seen: [true, true, false, false, true], over: true });
    await s.shot("dropzone");
    // The zone's plus is drawn, not a missing-glyph box: ink at its centre, none in its corners.
    const plus = await s.find("#dropZone .dzplus");
    const png = await s.cmd("GET", `/element/${plus[ELEMENT]}/screenshot`);
    const ink = await s.runAsync(`const img = new Image(); img.src = "data:image/png;base64," + arguments[0];
      img.decode().then(() => {
        const c = document.createElement("canvas"); c.width = img.naturalWidth; c.height = img.naturalHeight;
        const g = c.getContext("2d"); g.drawImage(img, 0, 0);
        const at = (fx, fy) => Array.from(g.getImageData(Math.floor(fx * (c.width - 1)), Math.floor(fy * (c.height - 1)), 1, 1).data.slice(0, 3));
        const far = (a, b) => a.reduce((d, v, i) => d + Math.abs(v - b[i]), 0);
        const corner = at(0.05, 0.05);
        done({ centre: far(at(0.5, 0.5), corner), corners: Math.max(far(at(0.95, 0.05), corner), far(at(0.05, 0.95), corner), far(at(0.95, 0.95), corner)) });
      }, (e) => done({ error: String(e) }));`, png);
    assert.ok(ink.centre > 90 && ink.corners < 30, JSON.stringify(ink));
    await s.run(`__drag("dragleave", document.getElementById("main"), [__fileOf("a.pdf", "application/pdf", 10)])`);
    assert.equal(await s.run("return document.body.classList.contains('dragging')"), false);
  });

  it("a drop of [text.bin, a.pdf] attaches the PDF; a drop with no file says so", async () => {
    const prevented = await s.run(`
      return __drag("drop", document.getElementById("thread"), [__fileOf("text.bin", "application/octet-stream", 5), __fileOf("a.pdf", "application/pdf", 2048)]);`);
    assert.equal(prevented, true);
    await s.waitFor("return document.getElementById('attachRow').textContent.includes('a.pdf')");
    assert.deepEqual(await page("return [st.pendingFile.name, st.pendingFile.size, st.pendingFile.mimeType]"), ["a.pdf", 2048, "application/pdf"]);
    await s.run(`__drag("drop", document.getElementById("thread"), [], "just text")`);
    await s.waitFor("return document.getElementById('price').textContent === 'drop a file (image, PDF or text)'");
    assert.deepEqual(await page("return st.pendingFile?.name"), "a.pdf");
  });

  it("refuses file drops outside the chat column and while a question is sent", async () => {
    const r = await page(`
      const rail = document.querySelector(".rail") || document.body;
      const f = [__fileOf("b.pdf", "application/pdf", 10)];
      const outside = __drag("drop", rail, f);
      st.busy = true;
      const enter = __drag("dragenter", document.getElementById("main"), f);
      const zone = document.body.classList.contains("dragging");
      __drag("drop", document.getElementById("thread"), f);
      st.busy = false;
      await new Promise((res) => setTimeout(res, 300));
      return { outside, enter, zone, name: st.pendingFile?.name, href: location.href.startsWith("corvl") };`);
    assert.deepEqual(r, { outside: true, enter: false, zone: false, name: "a.pdf", href: true });
  });
});

describe("attachment chip", () => {
  it("shows sizes in KB and MB, the check lines, and removes the file with ✕", async () => {
    for (const [n, size] of [[1048576, "1.0 MB"], [1048575, "1024 KB"]]) {
      await s.run(`__drag("drop", document.getElementById("thread"), [__fileOf("n${n}.pdf", "application/pdf", ${n})])`);
      await s.waitFor(`return document.getElementById('attachRow').textContent.includes('n${n}.pdf')`);
      assert.ok((await chipText()).includes(`${size} — this model can’t read files`), await chipText());
    }
    await page(`st.pendingFile.metaState = { ok: true, label: "PDF metadata removed" };
      st.pendingFile.scan = { state: "found", n: 3, redacted: false, open: () => (window.__reopened = true) };
      st.modelAcceptsImages = true; chip.renderAttach();`);
    assert.match(await chipText(), /🧹 PDF metadata removed⚠ private data found \(3\) — review & redact ›1024 KB · add a note, then send/);
    await s.shot("chip");
    await s.click("#attachRow [data-click='reopenGuard']");
    assert.equal(await s.run("return window.__reopened === true"), true);
    // ✕ during a scan: the scan's generation moves on, so its result is dropped.
    const r = await page(`
      st.pendingFile.scan = { state: "scanning" }; st.scanning = true; chip.renderAttach();
      window.__gen = st.scanGen;
      document.getElementById("price").textContent = "scanning attachment on-device — one moment…";
      return true;`);
    assert.equal(r, true);
    await s.click("#attachRow [data-click='clearImage']");
    const after = await page(`return { file: st.pendingFile, scanning: st.scanning, moved: st.scanGen !== window.__gen,
      hidden: document.getElementById("attachRow").classList.contains("hidden"), row: document.getElementById("attachRow").innerHTML,
      status: document.getElementById("price").textContent };`);
    assert.deepEqual(after, { file: null, scanning: false, moved: true, hidden: true, row: "", status: "ready" });
    await page("st.modelAcceptsImages = false; return true");
  });
});

// The upload through the core; `mode` "pipe" or "seq". Returns {id, progress, xfer, begins} or {error}.
const upload = (size, mode, { cancelAtMs } = {}) =>
  page(
    `const [size, pipelined, cancelAtMs] = arguments;
     const { Backend } = await import(new URL("backend.js", location.href));
     let begins = 0;
     const backend = { ...Backend, uploadBegin: (...a) => { begins += 1; return Backend.uploadBegin(...a); } };
     const abort = { cancelled: false };
     if (cancelAtMs != null) setTimeout(() => (abort.cancelled = true), cancelAtMs);
     const progress = [];
     const pi = { bytes: new Uint8Array(size).map((_, i) => (i * 7) & 255), mimeType: "application/pdf", name: "x.pdf" };
     try {
       const id = await up.uploadImageChunked(pi, (p) => progress.push(p), abort, { backend, pipelined });
       return { id, progress, xfer: pi.xfer, begins };
     } catch (e) {
       return { error: e.message, progress, begins };
     }`,
    size,
    mode === "pipe",
    cancelAtMs ?? null
  );

describe("chunked upload through the core", () => {
  it("pipelined: 600000 bytes in chunks of 524288 and 75712; 0 bytes begin with no chunk", async () => {
    const r = await upload(600000, "pipe");
    assert.equal(r.error, undefined, JSON.stringify(r));
    assert.ok(r.id);
    const sends = r.progress.filter((p) => p.phase === "send").map((p) => p.sent);
    assert.equal(r.progress[0].phase, "chunk");
    assert.equal(sends.at(-1), 600000);
    assert.ok(sends.slice(1).every((n) => [524288, 75712, 600000].includes(n)), JSON.stringify(sends));
    // What has left counts too: the figure only grows.
    assert.deepEqual(sends, [...sends].sort((a, b) => a - b), JSON.stringify(sends));
    assert.ok(sends.length >= 2, JSON.stringify(sends));
    assert.deepEqual([r.xfer.chunks, r.xfer.pipelined, r.xfer.bytes], [2, true, 600000]);
    const empty = await upload(0, "pipe");
    assert.equal(empty.error, undefined, JSON.stringify(empty));
    assert.deepEqual(empty.progress.map((p) => [p.phase, p.total]), [["send", 0]]);
    assert.equal(empty.xfer.chunks, 1);
  });

  it("sequential: two refusals of a chunk are retried, three end it with the third text", async () => {
    sandbox.fault("upload refuse 0 2");
    const ok = await upload(1000, "seq");
    assert.equal(ok.error, undefined, JSON.stringify(ok));
    assert.deepEqual(ok.progress.map((p) => [p.phase, p.sent]), [["send", 0], ["send", 1000]]);
    sandbox.fault("upload refuse 0 3");
    const bad = await upload(1000, "seq");
    assert.equal(bad.error, "sandbox refused chunk 0");
    sandbox.fault("upload reset");
  });

  it("a cancel during the split pause rejects before any begin; no upload id is refused", async () => {
    const r = await upload(4194305, "seq", { cancelAtMs: 200 });
    assert.deepEqual({ error: r.error, begins: r.begins, phases: r.progress.map((p) => p.phase) }, { error: "__cancelled__", begins: 0, phases: ["chunk"] });
    sandbox.fault("upload no-id on");
    const none = await upload(10, "pipe");
    assert.equal(none.error, "server did not accept the upload");
    sandbox.fault("upload no-id off");
  });

  it("a withheld acknowledgement is sent again; the progress reaches the size once", async () => {
    sandbox.fault("upload withhold 1");
    const r = await upload(3 * 524288, "pipe");
    sandbox.fault("upload reset");
    assert.equal(r.error, undefined, JSON.stringify(r));
    const sends = r.progress.filter((p) => p.phase === "send").slice(1);
    // The peer counts the re-sent chunk once, so nothing passes the size, and nothing goes back.
    assert.ok(sends.every((p) => p.sent <= 3 * 524288 && p.pct <= 1 && p.chunkIndex <= 3), JSON.stringify(sends));
    assert.deepEqual(sends.map((p) => p.sent), sends.map((p) => p.sent).sort((a, b) => a - b), JSON.stringify(sends));
    assert.equal(sends.at(-1).sent, 3 * 524288);
  });

  it("a cancel during a pipelined transfer stops its progress and rejects once the transfer returns", async () => {
    sandbox.fault("upload withhold 1");
    const r = await upload(600000, "pipe", { cancelAtMs: 1500 });
    sandbox.fault("upload reset");
    assert.equal(r.error, "__cancelled__", JSON.stringify(r));
    // The re-sent chunk's acknowledgement (10 s on) completed the file, but it is not reported.
    assert.ok(r.progress.every((p) => p.sent < 600000), JSON.stringify(r.progress));
  });

  it("sequential: 4194305 bytes are two chunks after a visible split step", async () => {
    const r = await upload(4194305, "seq");
    assert.equal(r.error, undefined, JSON.stringify(r));
    assert.deepEqual(r.progress.map((p) => [p.phase, p.chunks, p.sent, p.chunkIndex ?? null]), [
      ["chunk", 2, 0, null], ["send", 2, 0, 0], ["send", 2, 4194304, 1], ["send", 2, 4194305, 2],
    ]);
    assert.deepEqual([r.xfer.chunks, r.xfer.pipelined], [2, false]);
  });
});

describe("a question with a file", () => {
  before(async () => {
    const r = await page(
      `await window.__shell.core.invoke("account_new", { force: false });
       const { refreshState } = await import(new URL("shell/refresh.js", location.href));
       await refreshState();
       return !!st.account;`
    );
    assert.equal(r, true, JSON.stringify(r));
    await s.closeSheets();
  });

  it("clears the chip when sent, draws the upload over the message, and sends the answer", async () => {
    await s.run(`__drag("drop", document.getElementById("thread"), [__fileOf("notes.txt", "text/plain", 3 * 524288 + 99)])`);
    await s.waitFor("return document.getElementById('attachRow').textContent.includes('notes.txt')");
    // The sandbox's models read no files; these do (accepting the terms selects the model again).
    await page("st.models.forEach((m) => (m.acceptsImages = true)); st.modelAcceptsImages = true; chip.renderAttach(); return true");
    sandbox.fault("upload withhold 2");
    await s.typeInto("#input", "What is in this file?");
    await s.pressKey("\uE007");
    // The provider's terms are asked first; the question sends once they are accepted.
    await s.waitFor("return document.getElementById('termsScrim').classList.contains('open')");
    await s.click("#termsAgree");
    await s.click("#termsAccept");
    await s.waitFor("return !!document.querySelector('#threadCol .upovl')", { timeoutMs: 30000 });
    assert.equal(await s.run("return document.getElementById('attachRow').classList.contains('hidden')"), true);
    await s.waitFor("return /[1-9]\\d*%/.test(document.querySelector('#threadCol .upovl b')?.textContent || '')", { timeoutMs: 60000 });
    await s.shot("uploading");
    await s.waitFor(`return [...document.querySelectorAll("#threadCol .msg")].some((el) => el.textContent.includes("Sandbox reply to: What is in this file?"))`, { timeoutMs: 120000 });
    // The reply's text comes before its end; until the end the page takes no drop.
    await until(async () => (await page("return !st.busy")) === true, "the turn to end");
    sandbox.fault("upload reset");
    assert.equal(await s.run("return document.querySelector('#threadCol .upovl')"), null);
  });

  it("Dismiss while the file is still on its way ends as a dismissed answer that was not sent, not as a failed upload", async () => {
    // One after another, a file this large waits in a visible split step first.
    await s.run("localStorage.setItem('corvl.pipeline', '0')");
    await s.run(`__drag("drop", document.getElementById("thread"), [__fileOf("slow.txt", "text/plain", 4194305)])`);
    await s.waitFor("return document.getElementById('attachRow').textContent.includes('slow.txt')");
    await page("st.models.forEach((m) => (m.acceptsImages = true)); st.modelAcceptsImages = true; chip.renderAttach(); return true");
    try {
      await s.typeInto("#input", "Never mind this file");
      await s.pressKey("\uE007");
      // While the file is on its way only the upload's cancel is offered; a Dismiss that lands in
      // that moment (the answer's own handler) still ends the turn as a dismissed answer.
      await s.waitFor("return !!document.querySelector('#threadCol .upovl')");
      assert.equal(await s.run(`return document.querySelectorAll("#threadCol [data-click='cancelMsg']").length`), 0);
      assert.equal(await page(`const { handlers } = await import(new URL("chat/actions.js", location.href));
        await handlers.cancelMsg(st.messages.length - 1); return true;`), true);
      await s.waitFor(`return !!document.querySelector("#threadCol [data-click='retrieveMsg']")`, { timeoutMs: 90000 });
    } finally {
      await s.run("localStorage.removeItem('corvl.pipeline')");
    }
    // The question never left: nothing was sent or billed.
    assert.equal(await s.run("return document.getElementById('price').textContent"), "dismissed — not sent");
    assert.equal(await s.run("return document.querySelector('#threadCol .msg:last-child .body').textContent"), "✕ dismissed — not sent, nothing billed.↻ Send again");
    assert.equal(await s.run("return document.querySelectorAll('#threadCol .msg.err').length"), 0);
    assert.equal(await page("return st.messages.at(-2).text + ' | ' + st.messages.at(-1).role"), "Never mind this file | ai");
    await s.shot("dismissed-upload");
  });

  it("the overlay's cancel ends a sequential upload in its split step", async () => {
    await s.run("localStorage.setItem('corvl.pipeline', '0')");
    await s.run(`__drag("drop", document.getElementById("thread"), [__fileOf("big.txt", "text/plain", 4194305)])`);
    await s.waitFor("return document.getElementById('attachRow').textContent.includes('big.txt')");
    const before = await page("return st.messages.length");
    await s.typeInto("#input", "And this one?");
    await s.pressKey("\uE007");
    await s.click("#threadCol .upovl [data-click='cancelUpload']");
    await s.waitFor("return document.getElementById('price').textContent.startsWith('upload cancelled')", { timeoutMs: 30000 });
    assert.equal(await s.run("return document.getElementById('price').textContent"), "upload cancelled — nothing of the file had left the device");
    assert.equal(await page("return st.messages.length"), before);
    assert.equal(await s.run("return document.getElementById('input').value"), "And this one?");
    assert.equal(await page("return st.pendingFile?.name"), "big.txt");
    await s.run("localStorage.removeItem('corvl.pipeline')");
    await s.click("#attachRow [data-click='clearImage']");
    await s.typeInto("#input", "");
  });

  it("the sandbox's file-reading model takes a PDF, and no metadata of it reaches the relay", async () => {
    const kept = join(home.home, "kept");
    mkdirSync(kept, { recursive: true });
    // The catalogue as the relay announces it, not as the first test changed it in the page.
    const models = await page(`const { refreshState } = await import(new URL("shell/refresh.js", location.href));
      await refreshState();
      const { selectModel } = await import(new URL("chat/picker.js", location.href));
      const readers = st.models.filter((m) => m.acceptsImages === true).map((m) => m.model);
      selectModel(st.models.find((m) => m.model === "demo-files"));
      return { readers, chosen: st.currentModel, reads: st.modelAcceptsImages };`);
    assert.deepEqual(models, { readers: ["demo-files"], chosen: "demo-files", reads: true });
    sandbox.fault(`upload keep ${kept}`);
    const input = await s.find("#imgInput");
    await s.cmd("POST", `/element/${input[ELEMENT]}/value`, { text: join(import.meta.dirname, "fixtures", "metadata-everywhere.pdf") });
    await s.waitFor("return document.getElementById('attachRow').textContent.includes('metadata-everywhere.pdf')");
    assert.match(await chipText(), /🧹 PDF metadata removed/);
    assert.doesNotMatch(await chipText(), /can’t read files/);
    const size = await page("return st.pendingFile.size");
    await s.typeInto("#input", "Summarise this PDF");
    await s.pressKey("\uE007");
    // The provider's terms are asked first, or the question is under way: both stay until acted
    // on, unlike the upload overlay, which a small file may leave before a look finds it.
    const started = await page(`for (;;) {
        if (document.getElementById("termsScrim").classList.contains("open")) return "terms";
        if (st.messages.some((m) => m.role === "you" && m.text === "Summarise this PDF")) return "sent";
        await new Promise((res) => setTimeout(res, 50));
      }`);
    if (started === "terms") {
      await s.click("#termsAgree");
      await s.click("#termsAccept");
    }
    await s.waitFor(`return [...document.querySelectorAll("#threadCol .msg")].some((el) => el.textContent.includes("Sandbox reply to: Summarise this PDF"))`, { timeoutMs: 120000 });
    const name = await until(() => readdirSync(kept).find((n) => !n.endsWith(".part")) || null, "the upload on the relay's side");
    sandbox.fault("upload keep off");
    const bytes = readFileSync(join(kept, name));
    assert.equal(bytes.length, size);
    assert.equal(bytes.subarray(0, 5).toString("latin1"), "%PDF-");
    assert.deepEqual(pdfTraces(bytes, FIXTURE_METADATA), []);
    // The same search finds every one of them in the file as picked.
    assert.deepEqual(pdfTraces(readFileSync(join(import.meta.dirname, "fixtures", "metadata-everywhere.pdf")), FIXTURE_METADATA), FIXTURE_METADATA);
  });

  const dropText = async (name, size) => {
    await s.run(`__drag("drop", document.getElementById("thread"), [__fileOf(${JSON.stringify(name)}, "text/plain", ${size})])`);
    await s.waitFor(`return document.getElementById('attachRow').textContent.includes(${JSON.stringify(name)})`);
  };
  // A question with a file whose upload the relay refuses to begin: it ends as an error with Retry.
  const failedUpload = async (t, name, size, question) => {
    await sandbox.apply("fail upload.begin the relay is busy");
    t.after(() => sandbox.apply("fail upload.begin off"));
    await s.watchSaves();
    await dropText(name, size);
    await s.typeInto("#input", question);
    await s.pressKey("\uE007");
    await s.waitFor(`return !!document.querySelector("#threadCol .msg:last-child [data-click='retryMsg']")`, { timeoutMs: 90000 });
  };

  it("Retry after a failed upload uploads the file again and answers with it", async (t) => {
    // The file-reading model of the test before is still chosen.
    const begins = () => sandbox.reported(/^\[sandbox\] relay request upload\.begin$/);
    const before = begins();
    await failedUpload(t, "again.txt", 5000, "Read this again");
    assert.match(await s.run("return document.querySelector('#threadCol .msg:last-child .body').textContent"), /^file upload failed: .*the relay is busy/);
    await until(() => begins() > before, "the refused upload.begin reported");
    await sandbox.apply("fail upload.begin off");
    await s.click("#threadCol .msg:last-child [data-click='retryMsg']");
    // The relay never held the first try's file: the answer reads one uploaded by the Retry.
    await s.waitFor(`return document.querySelector("#threadCol .msg:last-child .body")?.textContent === "Sandbox reply to: Read this again (read a file of 5000 bytes)"`, { timeoutMs: 120000 });
    await until(() => begins() >= before + 2, "the Retry's upload.begin reported");
    assert.equal(await page("return st.messages.filter((m) => m.role === 'you' && m.text === 'Read this again').map((m) => m.att?.name).join()"), "again.txt");
  });

  it("Retry after a failed upload keeps the file across opening another conversation and this one again", async (t) => {
    await failedUpload(t, "kept.txt", 4000, "Read the kept file");
    await sandbox.apply("fail upload.begin off");
    const id = await page("return st.current.id");
    // Another stored conversation to open in between.
    const other = "another-conversation";
    await page(`const { Vault } = await import(new URL("vault.js", location.href));
      const { refreshSessions } = await import(new URL("vault/rail.js", location.href));
      await Vault.save({ id: arguments[0], title: "Another", model: "demo-free", created: new Date().toISOString(),
        messages: [{ role: "you", text: "hi" }, { role: "ai", text: "hello", model: "demo-free" }] });
      await refreshSessions(); return true;`, other);
    await s.waitFor(`return !!document.querySelector(${JSON.stringify(`#sessions .session[data-id="${other}"]`)}) && !!document.querySelector(${JSON.stringify(`#sessions .session[data-id="${id}"]`)})`);
    for (const open of [other, id]) {
      await s.click(`#sessions .session[data-id="${open}"]`);
      await until(async () => (await page("return st.current?.id")) === open, "the conversation to open");
    }
    await s.click("#threadCol .msg:last-child [data-click='retryMsg']");
    await s.waitFor(`return document.querySelector("#threadCol .msg:last-child .body")?.textContent === "Sandbox reply to: Read the kept file (read a file of 4000 bytes)"`, { timeoutMs: 120000 });
  });

  it("Retry of a failed upload whose file is no longer held asks for it, and sends the one attached again", async (t) => {
    await failedUpload(t, "gone.txt", 3000, "Read the lost file");
    await sandbox.apply("fail upload.begin off");
    // After a reload (as after a restart) the page holds no file of the earlier run; the failed
    // turn is stored first, so the reloaded page has it.
    await s.savesLanded();
    const id = await page("return st.current.id");
    await s.reload();
    await s.ready();
    await s.run(PAGE_HELPERS);
    await until(async () => (await page("return st.models.length")) > 0, "the catalogue after the reload", { timeoutMs: 90000 });
    await s.closeSheets();
    await page(`const { handlers } = await import(new URL("vault/rail.js", location.href));
      await handlers.openSession(arguments[0]); return true;`, id);
    assert.equal(await page("return st.currentModel"), "demo-files");
    await s.click("#threadCol .msg:last-child [data-click='retryMsg']");
    await s.waitFor(`return document.querySelector("#threadCol .msg:last-child .body")?.textContent.startsWith("the file of this question is no longer held here")`);
    assert.match(await s.run(`return document.querySelector("#threadCol .msg:nth-last-child(2) .body").textContent`), /gone\.txt.*not held here any more — attach it again/);
    await s.shot("file-not-held");
    await dropText("gone.txt", 3000);
    // A send while the file's scan runs only says so; after a reload the reader may take a while.
    await until(async () => (await page("return !st.scanning")) === true, "the file's scan to end", { timeoutMs: 90000 });
    // The chip's row grows the composer over the thread's foot: the button is brought into view first.
    await s.run(`document.querySelector("#threadCol .msg:last-child [data-click='retryMsg']").scrollIntoView({ block: "center" })`);
    await s.click("#threadCol .msg:last-child [data-click='retryMsg']");
    await s.waitFor(`return document.querySelector("#threadCol .msg:last-child .body")?.textContent === "Sandbox reply to: Read the lost file (read a file of 3000 bytes)"`, { timeoutMs: 120000 })
      .catch(async (e) => assert.fail(`${e.message} — the status line read: ${await s.run("return document.getElementById('price').textContent")}`));
  });

  // Last of the uploads: the cancelled file's packets still leave the mixnet client afterwards.
  it("a cancel during a 10 MiB pipelined upload ends it, keeps the question and file, and says what had left", async () => {
    // The first chunk is never acknowledged, so only the cancel can end the transfer early.
    sandbox.fault("upload withhold 0 always");
    await s.run(`__drag("drop", document.getElementById("thread"), [__fileOf("ten.txt", "text/plain", 10485760)])`);
    // Reading and scanning 10 MiB of text is slow on a loaded machine.
    await s.waitFor("return document.getElementById('attachRow').textContent.includes('ten.txt')", { timeoutMs: 240000 });
    const before = await page("return st.messages.length");
    await s.typeInto("#input", "Read all of it");
    await s.pressKey("\uE007");
    await until(async () => (await s.invoke("e2e_calls")).value.includes("upload_pipeline"), "the pipelined transfer", { timeoutMs: 60000 });
    await s.waitFor("return !!document.querySelector('#threadCol .upovl b')?.textContent.includes('%')");
    // One control at a time: the upload's cancel, not the answer's Dismiss.
    assert.equal(await s.run("return document.querySelectorAll('#threadCol [data-click=\"cancelMsg\"]').length"), 0);
    await s.shot("upload-cancel-only");
    await s.click("#threadCol .upovl [data-click='cancelUpload']");
    // Well inside the transfer's own 120 s deadline.
    await s.waitFor("return document.getElementById('price').textContent.startsWith('upload cancelled')", { timeoutMs: 60000 });
    sandbox.fault("upload reset");
    assert.equal(await s.run("return document.getElementById('price').textContent"), "upload cancelled — the whole file (10.0 MB) had already left for the relay");
    const after = await page(`return { n: st.messages.length, busy: st.busy, file: st.pendingFile?.name, size: st.pendingFile?.size,
      input: document.getElementById("input").value, send: document.getElementById("sendBtn").disabled,
      chip: document.getElementById("attachRow").textContent };`);
    assert.deepEqual({ ...after, chip: after.chip.includes("ten.txt") }, { n: before, busy: false, file: "ten.txt", size: 10485760, input: "Read all of it", send: false, chip: true });
    await s.shot("upload-cancelled");
  });
});

describe("picture review", () => {
  // A 4000 × 3000 picture "scan.png": white with red text lines, attached as the waiting file.
  before(async () => {
    const r = await page(`
      const c = document.createElement("canvas"); c.width = 4000; c.height = 3000;
      const g = c.getContext("2d");
      g.fillStyle = "#fff"; g.fillRect(0, 0, 4000, 3000);
      g.fillStyle = "#c00"; g.font = "bold 120px sans-serif";
      for (let y = 300; y < 3000; y += 300) g.fillText("IBAN DE89 3704 0044 0532 0130 00", 200, y + 350);
      const blob = await new Promise((res) => c.toBlob(res, "image/png"));
      const bytes = new Uint8Array(await blob.arrayBuffer());
      // A flagged picture as the intake leaves it when its scan found text boxes.
      const file = { name: "scan.png", size: bytes.length, mimeType: "image/png", isImage: true, url: URL.createObjectURL(blob), bytes, thumb: null,
        metaState: { ok: true, label: "EXIF/GPS metadata removed" }, scan: null };
      file.scan = { state: "found", n: 1, redacted: false,
        open: () => review.showGuardImage(file, [{ x: 0.1, y: 0.2, w: 0.3, h: 0.05 }], [{ type: "iban", label: "IBAN" }]) };
      st.pendingFile = file;
      chip.renderAttach();
      return st.pendingFile.name;`);
    assert.equal(r, "scan.png");
    await s.click("#attachRow [data-click='reopenGuard']");
    await s.waitFor("return document.getElementById('guardImgScrim').classList.contains('open') && document.getElementById('giCanvas').width > 0");
  });

  it("marks the detected box in red and keeps zoom within 40 % and 500 %", async () => {
    assert.match(await s.run("return document.getElementById('giHint').textContent"), /^Detected: IBAN\. Drag to mark extra areas/);
    await s.shot("review-marks");
    const zoom = () => s.run("return document.getElementById('giZoomBtn').textContent");
    for (let i = 0; i < 20; i += 1) await s.run(`document.querySelector("[data-click='giZoom'][data-args='1']").click()`);
    assert.equal(await zoom(), "500%");
    for (let i = 0; i < 20; i += 1) await s.run(`document.querySelector("[data-click='giZoom'][data-args='-1']").click()`);
    assert.equal(await zoom(), "40%");
    await s.click("#giZoomBtn");
    assert.equal(await zoom(), "100%");
  });

  it("draws a box with the pointer and removes it with a tap", async () => {
    const rect = await s.run("const r = document.getElementById('giCanvas').getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }");
    const at = (fx, fy) => ({ x: Math.round(rect.x + fx * rect.w), y: Math.round(rect.y + fy * rect.h) });
    const a = at(0.55, 0.6), b = at(0.8, 0.75);
    await s.cmd("POST", "/actions", {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
        { type: "pointerMove", origin: "viewport", x: a.x, y: a.y }, { type: "pointerDown", button: 0 },
        { type: "pointerMove", origin: "viewport", x: Math.round((a.x + b.x) / 2), y: Math.round((a.y + b.y) / 2), duration: 100 },
        { type: "pointerMove", origin: "viewport", x: b.x, y: b.y, duration: 100 }, { type: "pointerUp", button: 0 }] }],
    });
    const manual = () => page("return review.gi.giManual.length");
    assert.equal(await manual(), 1);
    await s.shot("review-drawn");
    const mid = at(0.67, 0.67);
    await s.clickAt(mid.x, mid.y);
    assert.equal(await manual(), 0);
    await s.cmd("POST", "/actions", {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
        { type: "pointerMove", origin: "viewport", x: a.x, y: a.y }, { type: "pointerDown", button: 0 },
        { type: "pointerMove", origin: "viewport", x: b.x, y: b.y, duration: 150 }, { type: "pointerUp", button: 0 }] }],
    });
    assert.equal(await manual(), 1);
  });

  it("previews the blacked-out result and approves it as a 1600 × 1200 scan-redacted.jpg", async () => {
    await s.click("#giFoot [data-click='giProcess']");
    await s.waitFor("return document.getElementById('giImg').src.startsWith('data:image/png')");
    assert.match(await s.run("return document.getElementById('giHint').textContent"), /^This is the redacted result/);
    await s.shot("review-preview");
    await s.click("#giFoot [data-click='giApprove']");
    await s.waitFor("return /^redacted on-device · 2 area\\(s\\) blacked out$/.test(document.getElementById('price').textContent)", { timeoutMs: 30000 });
    const r = await page(`
      const f = st.pendingFile;
      const pic = new Image(); pic.src = URL.createObjectURL(new Blob([f.bytes], { type: f.mimeType }));
      await pic.decode();
      const c = document.createElement("canvas"); c.width = pic.naturalWidth; c.height = pic.naturalHeight;
      const g = c.getContext("2d"); g.drawImage(pic, 0, 0);
      const px = (fx, fy) => Array.from(g.getImageData(Math.round(fx * c.width), Math.round(fy * c.height), 1, 1).data.slice(0, 3));
      return { name: f.name, type: f.mimeType, w: c.width, h: c.height, open: document.getElementById("guardImgScrim").classList.contains("open"),
        inside: [px(0.1, 0.2), px(0.4, 0.25), px(0.25, 0.225), px(0.096, 0.196), px(0.404, 0.254)],
        outside: [px(0.05, 0.05), px(0.5, 0.5), px(0.25, 0.19), px(0.25, 0.26), px(0.09, 0.225), px(0.41, 0.225)],
        drawn: px(0.67, 0.67) };`);
    assert.deepEqual([r.name, r.type, r.w, r.h, r.open], ["scan-redacted.jpg", "image/jpeg", 1600, 1200, false]);
    for (const p of [...r.inside, r.drawn]) assert.ok(p.every((v) => v < 24), JSON.stringify(r));
    for (const p of r.outside) assert.ok(p.some((v) => v > 150), JSON.stringify(r));
    assert.match(await chipText(), /scan-redacted\.jpg/);
    await s.shot("redacted-chip");
  });

  it("a picture that cannot be read is not blacked out, approved or passed off as redacted", async () => {
    const r = await page(`
      const bad = { name: "broken.png", size: 4, mimeType: "image/png", isImage: true, url: null, bytes: new Uint8Array([1, 2, 3, 4]), thumb: null, metaState: null, scan: null };
      const kept = st.pendingFile;
      review.showGuardImage(bad, [{ x: 0.1, y: 0.1, w: 0.2, h: 0.2 }], []);
      await review.giProcess();
      const status = document.getElementById("price").textContent, mode = review.gi.giMode, canvas = review.gi.giRedactCanvas;
      await review.giApprove();
      const r = { status, mode, canvas, same: st.pendingFile === kept, after: document.getElementById("price").textContent };
      review.closeGuardImg();
      return r;`);
    assert.deepEqual(r, { status: "could not read the picture — nothing was blacked out", mode: "edit", canvas: null, same: true,
      after: "could not read the picture — nothing was blacked out" });
  });

  it("processing with no marks says so; Keep original and Remove file close the review", async () => {
    const r = await page(`
      review.showGuardImage(st.pendingFile, [], []);
      review.giProcess();
      const status = document.getElementById("price").textContent, mode = review.gi.giMode;
      review.guardImgKeep();
      const kept = [document.getElementById("price").textContent, st.pendingFile?.name];
      review.showGuardImage(st.pendingFile, [], []);
      review.guardImgRemove();
      return { status, mode, kept, after: st.pendingFile, open: document.getElementById("guardImgScrim").classList.contains("open") };`);
    assert.deepEqual(r, { status: "nothing marked to black out", mode: "edit", kept: ["kept original — flagged but not redacted", "scan-redacted.jpg"], after: null, open: false });
  });
});

// The save dialog is GTK's own window: found as the window the program's window owns, typed into
// and confirmed with xdotool under the test's X server, as a user's keyboard would.
const xdo = (...args) => execFileSync("xdotool", args, { encoding: "utf8", timeout: 20000 }).trim();
const visibleWindows = () => {
  try {
    return xdo("search", "--onlyvisible", "--name", "").split("\n").filter(Boolean);
  } catch {
    return []; // none
  }
};
// The window a window is transient for, as an X id, or null.
const ownerOf = (id) => {
  const m = /window id # (0x[0-9a-f]+)/i.exec(execFileSync("xprop", ["-id", id, "WM_TRANSIENT_FOR"], { encoding: "utf8" }));
  return m ? String(Number(m[1])) : null;
};
// The visible dialog owned by the program's window "Corvelline".
const saveDialog = () =>
  until(() => {
    for (const id of visibleWindows()) {
      const owner = ownerOf(id);
      if (owner && xdo("getwindowname", owner) === "Corvelline") return id;
    }
    return null;
  }, "the native save dialog, owned by the program's window");
const dialogGone = (id) => until(() => !visibleWindows().includes(id), "the save dialog to close");

describe("saving a generated picture", () => {
  const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  before(async () => {
    await page(`st.messages.push({ role: "you", text: "a picture" }, { role: "ai", text: "", model: "demo-picture", images: [{ mimeType: "image/png", data: arguments[0] }] });
      const { renderThread } = await import(new URL("chat/view.js", location.href));
      renderThread(); return true;`, PNG);
  });

  it("writes the picture under the name typed into the native dialog, which the window owns", async () => {
    const dir = join(home.home, "pictures");
    mkdirSync(dir, { recursive: true });
    const target = join(dir, "kept-picture.png");
    await s.run("document.getElementById('price').textContent = ''");
    await s.click("#threadCol .fig");
    await s.click("#threadCol .fig .savebtn");
    const dialog = await saveDialog();
    // Nothing is answered while the dialog is open.
    assert.equal(await s.run("return document.getElementById('price').textContent"), "");
    xdo("windowfocus", dialog);
    xdo("key", "--clearmodifiers", "ctrl+a");
    xdo("type", "--delay", "20", target);
    xdo("key", "Return");
    await dialogGone(dialog);
    await s.waitFor(`return document.getElementById('price').textContent === ${JSON.stringify(`saved: ${target}`)}`, { timeoutMs: 30000 });
    assert.ok(existsSync(target));
    assert.deepEqual(readFileSync(target), Buffer.from(PNG, "base64"));
    await s.shot("picture-saved");
  });

  it("one save dialog at a time: it is modal to the window, and a second press meanwhile opens none", async () => {
    const saves = async () => (await s.invoke("e2e_calls")).value.filter((c) => c === "save_image").length;
    const before = await saves();
    await s.run("document.getElementById('price').textContent = 'untouched'");
    // The earlier save closes the overlay 1.2 s after it; open it only once that has happened.
    await s.waitFor("return !document.querySelector('#threadCol .fig').classList.contains('open')", { timeoutMs: 30000 });
    await s.run("document.querySelector('#threadCol .fig').classList.add('open')");
    await s.click("#threadCol .fig .savebtn");
    const dialog = await saveDialog();
    assert.match(execFileSync("xprop", ["-id", dialog, "_NET_WM_STATE"], { encoding: "utf8" }), /_NET_WM_STATE_MODAL/);
    await s.click("#threadCol .fig .savebtn");
    await s.run("document.querySelector('#threadCol .fig .savebtn').click()");
    assert.equal(await saves(), before + 1);
    const owned = visibleWindows().filter((id) => {
      const owner = ownerOf(id);
      return owner && xdo("getwindowname", owner) === "Corvelline";
    });
    assert.deepEqual(owned, [dialog]);
    xdo("windowfocus", dialog);
    xdo("key", "Escape");
    await dialogGone(dialog);
    // Closed, the button asks again.
    await s.run("document.querySelector('#threadCol .fig .savebtn').click()");
    const next = await saveDialog();
    assert.equal(await saves(), before + 2);
    xdo("windowfocus", next);
    xdo("key", "Escape");
    await dialogGone(next);
    assert.equal(await s.run("return document.getElementById('price').textContent"), "untouched");
  });

  it("a dialog closed with Escape saves nothing and says nothing", async () => {
    const dir = join(home.home, "pictures");
    const before = readdirSync(dir).sort();
    await s.run("document.getElementById('price').textContent = 'untouched'");
    await s.run("document.querySelector('#threadCol .fig .savebtn').click()");
    const dialog = await saveDialog();
    xdo("windowfocus", dialog);
    xdo("key", "Escape");
    await dialogGone(dialog);
    assert.equal(await s.run("return document.getElementById('price').textContent"), "untouched");
    assert.deepEqual(readdirSync(dir).sort(), before);
  });
});
