// The attachment intake in the real window: files attached through the composer's file input,
// their metadata removed on the device, their content scanned (pdf_text, Tesseract, pdf.js),
// the chip's lines, and the guard's warning dialog with its keep and remove choices.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { PHOTO_METADATA, brokenInfoPdf, photo, photoPdf } from "../../public/attachments/pdfmeta.fixtures.mjs";
import { inflatedStreams, pdfTraces } from "./pdf-traces.mjs";
import { zipEntries } from "../../public/attachments/pdfcoding.fixtures.mjs";
import { AppWindow, ELEMENT, SCAN_LIMIT_MS, TUTORIAL_OFF, appEnv, freshHome, sharedWindow, startSandbox, until } from "./harness.mjs";

const home = freshHome("intake");
const s = new AppWindow("intake");
const { after, before, describe, it } = sharedWindow(s, { home });
let sandbox;
const fixture = (name) => join(import.meta.dirname, "fixtures", name);

// Runs `body` with the page's own modules: st (state), intake, pdfjs.
const page = (body, ...args) =>
  s.runAsync(
    `Promise.all(["shell/state.js", "attachments/intake.js", "attachments/pdfjs.js"].map((p) => import(new URL(p, location.href))))` +
      `.then(([{ state: st }, intake, pdfjs]) => (async () => { ${body} })()).then(done, (e) => done({ error: String(e) }))`,
    ...args
  );
const text = (css) => s.run("return document.querySelector(arguments[0])?.textContent ?? null", css);
const chipText = () => text("#attachRow");

// Attaches a file from disk through the hidden file input, as the picker would.
async function attach(path) {
  await s.run("document.getElementById('price').textContent = ''; document.getElementById('guardScrim').classList.remove('open')");
  const input = await s.find("#imgInput");
  await s.cmd("POST", `/element/${input[ELEMENT]}/value`, { text: path });
}
// The scan's state once the intake is done with the attachment named `name`.
function settled(name, { timeoutMs = 120000 } = {}) {
  return until(
    () => page(`const f = st.pendingFile; return f && f.name === arguments[0] && f.scan && f.scan.state !== "scanning" ? f.scan.state : null;`, name),
    `the scan of ${name}`,
    { timeoutMs }
  );
}
const removeAttachment = () => s.click("#attachRow [data-click='clearImage']");

before(async () => {
  sandbox = await startSandbox(home, { control: true });
  await s.launchWithSettings({ env: appEnv(home, sandbox.vars), settings: TUTORIAL_OFF });
  await s.ready();
  await s.catalogueLoaded();
  // The demo provider's terms, accepted once as a user would.
  await until(() => s.isOpen("termsScrim"), "the provider terms sheet", { timeoutMs: 60000 });
  await s.click("#termsAgree");
  await s.click("#termsAccept");
  await until(async () => !(await s.isOpen("termsScrim")), "the terms sheet to close");
  await s.dismissRouteOverlay();
});

after(async () => {
  await s.stop();
  sandbox?.stop();
});

describe("attachment intake", () => {
  it("the started window starts the OCR worker by itself before anything is dragged or picked", async () => {
    await until(() => page(`const ocr = await import(new URL("attachments/ocr.js", location.href)); return ocr.ocrStarted();`),
      "the OCR worker to start", { timeoutMs: 60000 });
  });

  it("a transparent PNG with EXIF becomes a white-backed JPEG under its name, within the size cap", async () => {
    await attach(fixture("exif-alpha.png"));
    assert.equal(await settled("exif-alpha.png"), "clean");
    const got = await page(`
      const f = st.pendingFile;
      const bitmap = await createImageBitmap(new Blob([f.bytes], { type: f.mimeType }));
      const c = document.createElement("canvas");
      c.width = bitmap.width; c.height = bitmap.height;
      const ctx = c.getContext("2d");
      ctx.drawImage(bitmap, 0, 0);
      const corner = [...ctx.getImageData(5, 5, 1, 1).data];
      const band = [...ctx.getImageData(800, 480, 1, 1).data];
      const latin = Array.from(f.bytes, (b) => String.fromCharCode(b)).join("");
      return { name: f.name, type: f.mimeType, size: f.size === f.bytes.length, w: bitmap.width, h: bitmap.height, corner, band,
        soi: f.bytes[0] === 0xff && f.bytes[1] === 0xd8, exif: /exif|SpyCam|GPS/i.test(latin), thumb: typeof f.thumb === "string" && f.thumb.length > 100,
        url: f.url.startsWith("blob:") };`);
    assert.deepEqual({ ...got, corner: undefined, band: undefined }, {
      name: "exif-alpha.png", type: "image/jpeg", size: true, w: 1600, h: 960, soi: true, exif: false, thumb: true, url: true,
      corner: undefined, band: undefined,
    });
    assert.ok(got.corner.slice(0, 3).every((v) => v >= 250), `transparency turned white, not ${got.corner}`);
    assert.ok(got.band[0] > 150 && got.band[1] < 80, `the red band stays red: ${got.band}`);
    assert.match(await chipText(), /🧹 EXIF\/GPS metadata removed/);
    assert.match(await chipText(), /🔍 no private data found ✓/);
    await s.shot("png-clean");
  });

  it("a photo stored sideways with an EXIF rotation comes out upright, without its EXIF block", async () => {
    await attach(fixture("rotated.jpg"));
    assert.equal(await settled("rotated.jpg"), "clean");
    const got = await page(`
      const f = st.pendingFile;
      const bitmap = await createImageBitmap(new Blob([f.bytes], { type: f.mimeType }), { imageOrientation: "none" });
      const c = document.createElement("canvas");
      c.width = bitmap.width; c.height = bitmap.height;
      const ctx = c.getContext("2d");
      ctx.drawImage(bitmap, 0, 0);
      const red = (x, y) => { const [r, g] = ctx.getImageData(x, y, 1, 1).data; return r > 200 && g < 80; };
      const latin = Array.from(f.bytes, (b) => String.fromCharCode(b)).join("");
      return { w: bitmap.width, h: bitmap.height, right: red(bitmap.width - 5, 150), left: red(5, 150), top: red(100, 5), exif: /Exif|SpyCam/.test(latin) };`);
    assert.deepEqual(got, { w: 200, h: 300, right: true, left: false, top: false, exif: false });
    assert.match(await chipText(), /🧹 EXIF\/GPS metadata removed/);
  });

  it("a PDF with an author comes back with empty document information and no XMP", async () => {
    await attach(fixture("author-xmp.pdf"));
    assert.equal(await settled("author-xmp.pdf"), "clean");
    const meta = await page(`
      const doc = await pdfjs.openPdf(st.pendingFile.bytes);
      const { info, metadata } = await doc.getMetadata();
      doc.destroy();
      return { author: info.Author, title: info.Title, producer: info.Producer, created: info.CreationDate, xmp: metadata !== null,
        gone: !st.pendingFile.url && st.pendingFile.mimeType === "application/pdf" };`);
    assert.deepEqual(meta, { author: "", title: "", producer: "", created: "D:19700101000000Z", xmp: false, gone: true });
    assert.match(await chipText(), /🧹 PDF metadata removed/);
    await s.shot("pdf-clean");
  });

  it("a PDF with a camera photo leaves with the photo's data byte for byte and without its camera metadata", async () => {
    const { jpeg, clean } = photo();
    const path = join(home.home, "holiday.pdf");
    writeFileSync(path, await photoPdf(jpeg));
    await attach(path);
    assert.equal(await settled("holiday.pdf"), "clean");
    assert.match(await chipText(), /🧹 PDF metadata removed/);
    const sent = Buffer.from(await page("return Array.from(st.pendingFile.bytes);"));
    assert.ok(sent.indexOf(clean) > 0, "the JPEG without its metadata segments");
    assert.deepEqual(pdfTraces(sent, PHOTO_METADATA), []);
    await removeAttachment();
  });

  it("files of real producers leave without a trace of their fields; an encrypted one with a photo stays unsendable", async () => {
    const marker = ["zorbleck", "005a006f00720062006c00650063006b"];
    for (const name of ["pdftex-figures.pdf", "qpdf-att-jpeg.pdf", "qpdf-att-odt.pdf", "enc-rc4.pdf"]) {
      await attach(fixture(`producers/${name}`));
      await settled(name);
      assert.match(await chipText(), /🧹 PDF metadata removed/, name);
      const sent = Buffer.from(await page("return Array.from(st.pendingFile.bytes);"));
      const files = await page(`
        const doc = await pdfjs.openPdf(st.pendingFile.bytes);
        const files = Object.values((await doc.getAttachments()) ?? {}).map((f) => Array.from(f.content));
        doc.destroy();
        return files;`);
      const texts = [sent, ...inflatedStreams(sent), ...files.flatMap((f) => [Buffer.from(f), ...zipEntries(Buffer.from(f))])];
      assert.deepEqual(texts.filter((t) => marker.some((m) => t.toString("latin1").toLowerCase().includes(m))), [], name);
    }
    await attach(fixture("producers/enc-photo.pdf"));
    await settled("enc-photo.pdf");
    assert.match(await chipText(), /⚠ PDF metadata could NOT be removed/);
    await removeAttachment();
  });

  it("a damaged or password-locked PDF is attached, marked and never sendable", async () => {
    // pdf-lib reads this one only by skipping its broken document information.
    writeFileSync(join(home.home, "broken.pdf"), await brokenInfoPdf());
    for (const name of ["damaged.pdf", "encrypted.pdf", "broken.pdf"]) {
      await attach(name === "broken.pdf" ? join(home.home, name) : fixture(name));
      await settled(name);
      assert.match(await chipText(), /⚠ PDF metadata could NOT be removed/, name);
      await s.typeInto("#input", "please summarise");
      assert.equal(await s.run("return document.getElementById('sendBtn').disabled"), true, name);
      if (name === "damaged.pdf") await s.shot("pdf-damaged");
    }
    await s.typeInto("#input", "");
    await removeAttachment();
    await s.typeInto("#input", "please summarise");
    assert.equal(await s.run("return document.getElementById('sendBtn').disabled"), false);
    await s.typeInto("#input", "");
  });

  it("a digital PDF with an IBAN opens the warning; Keep it keeps the file, Remove file clears it", async () => {
    await attach(fixture("iban.pdf"));
    assert.equal(await settled("iban.pdf"), "found");
    assert.match(await chipText(), /⚠ private data found \(1\) — review & redact ›/);
    assert.ok((await s.invoke("e2e_calls")).value.includes("pdf_text"));
    await s.shot("pdf-found");

    await s.click("#attachRow [data-click='reopenGuard']");
    await until(() => s.isOpen("guardScrim"), "the warning dialog");
    assert.equal(await text("#guardBody p"), "This file appears to contain sensitive data:");
    assert.deepEqual(await s.run("return [...document.querySelectorAll('#guardBody li')].map((li) => li.textContent)"), ["⚠ an IBAN / bank account"]);
    assert.match(await text("#guardBody .hint"), /nothing was sent, logged, or stored/);
    assert.deepEqual([await text("#guardCancel"), await text("#guardConfirm")], ["Remove file", "Keep it"]);
    await s.shot("guard-dialog");

    await s.click("#guardConfirm");
    assert.equal(await s.isOpen("guardScrim"), false);
    assert.equal(await page("return st.pendingFile?.name"), "iban.pdf");

    await s.click("#attachRow [data-click='reopenGuard']");
    await until(() => s.isOpen("guardScrim"), "the warning dialog again");
    await s.click("#guardCancel");
    assert.equal(await s.isOpen("guardScrim"), false);
    assert.equal(await page("return st.pendingFile"), null);
    assert.equal(await s.run("return document.getElementById('attachRow').classList.contains('hidden')"), true);
  });

  it("a picture of a card is read by Tesseract from our own files; removing it mid-scan drops the scan", async () => {
    await attach(fixture("card.png"));
    // A worker warmed at start may end this scan between two looks.
    await until(() => page("return !!st.pendingFile?.scan?.state"), "the scan to start");
    await s.shot("png-scanning");
    // A fresh scan for the removal, held in the worker until it is removed: a warm worker may end
    // a scan before a look sees it.
    await page(`document.querySelector("#attachRow [data-click='clearImage']").click(); return true;`);
    await page(`const { ensureOcr } = await import(new URL("attachments/ocr.js", location.href));
      const w = await ensureOcr();
      const read = w.recognize;
      let release;
      const held = new Promise((r) => (release = r));
      w.recognize = (...args) => held.then(() => read.apply(w, args));
      window.__releaseScans = () => { w.recognize = read; release(); };
      return true;`);
    let removed;
    try {
      await attach(fixture("card.png"));
      await until(() => page(`return st.pendingFile?.scan?.state === "scanning"`), "the second scan to start");
      removed = await page(`const was = st.scanning; document.querySelector("#attachRow [data-click='clearImage']").click();
        return [was, st.pendingFile, st.scanning, document.getElementById("sendBtn").disabled];`);
    } finally {
      await s.run("window.__releaseScans?.()");
    }
    assert.deepEqual(removed, [true, null, false, true]);
    await s.typeInto("#input", "hello");
    assert.equal(await s.run("return document.getElementById('sendBtn').disabled"), false, "sending is allowed again at once");
    await s.typeInto("#input", "");

    // The worker, once loaded, serves the next scan within the time limit.
    await page("const { ensureOcr } = await import(new URL('attachments/ocr.js', location.href)); await ensureOcr(); return true;");
    await attach(fixture("card.png"));
    assert.equal(await settled("card.png"), "found");
    await s.click("#attachRow [data-click='reopenGuard']");
    await until(() => s.isOpen("guardScrim"), "the warning dialog");
    const items = await s.run("return [...document.querySelectorAll('#guardBody li')].map((li) => li.textContent)");
    assert.ok(items.includes("⚠ a card number (read from the image)"), items.join(" | "));
    await s.shot("png-card-guard");
    await s.click("#guardCancel");

    // Everything the window asked for since it started went to our scheme, OCR files included.
    const asked = (await s.invoke("e2e_requests")).value;
    for (const file of ["worker.min.js", "tesseract-core-simd-lstm.js", "tesseract-core-simd-lstm.wasm", "eng.traineddata"]) {
      assert.ok(asked.some((u) => u.endsWith(`/vendor/tesseract/${file}`)), `${file} from our scheme: ${asked.join(" ")}`);
    }
    const origin = await s.run("return location.origin");
    assert.ok(asked.every((u) => u.startsWith(`${origin}/`)), asked.join(" "));
    const others = await s.run("return performance.getEntriesByType('resource').map((e) => e.name).filter((n) => !n.startsWith(location.origin + '/'))");
    assert.deepEqual(others, []);
    assert.deepEqual((await s.violations()) || [], []);
  });

  it("the scan's time limit comes from the test start, and a scan past it ends as timed out", async () => {
    assert.deepEqual(await s.run("return window.__corvlLimits"), { scanMs: SCAN_LIMIT_MS });
    await s.run("window.__corvlLimits = { scanMs: 1 }");
    try {
      await attach(fixture("notes.png"));
      assert.equal(await settled("notes.png"), "timeout");
      assert.equal(await chipText().then((t) => t.includes("🔍 content scan timed out")), true);
      await s.shot("scan-timed-out");
    } finally {
      await s.run("window.__corvlLimits = arguments[0]", { scanMs: SCAN_LIMIT_MS });
      await removeAttachment();
    }
  });

  it("a scanned PDF cannot be read here; a text file has no metadata; the scan can be off", async () => {
    await attach(fixture("scanned.pdf"));
    assert.equal(await settled("scanned.pdf"), "unavailable");
    assert.match(await chipText(), /🔍 content scan unavailable — scanned PDF — couldn’t read it \(no text layer, OCR returned nothing\)/);
    assert.match(await page("return st.pendingFile.scan.error"), /^scanned PDF — couldn’t read it/);
    await s.shot("pdf-scanned");

    await attach(fixture("notes.txt"));
    assert.equal(await settled("notes.txt"), "clean");
    assert.match(await chipText(), /🧹 no embedded metadata/);

    await s.run("localStorage.setItem('corvl.guard', JSON.stringify({ enabled: true, scanText: true, scanImages: false }))");
    await attach(fixture("iban.pdf"));
    assert.equal(await settled("iban.pdf"), "off");
    assert.match(await chipText(), /🔍 content scan off — enable in Settings/);
    assert.equal(await page("return st.scanning"), false);
    await s.shot("scan-off");
    await s.run("localStorage.removeItem('corvl.guard')");
    await removeAttachment();
  });

  it("of two picks that overlap, the later one is the attachment even when the earlier finishes last; a refused one replaces nothing", async () => {
    const cases = [
      { later: ["just a note", "quick.txt", "text/plain"], order: ["quick.txt", "slow.png"], name: "quick.txt" },
      { later: ["# notes", "notes.md", ""], order: ["notes.md", "slow.png"], name: "slow.png" },
    ];
    for (const c of cases) {
      const r = await page(`
        const c = document.createElement("canvas"); c.width = 4000; c.height = 3000;
        const g = c.getContext("2d"); g.fillStyle = "#468"; g.fillRect(0, 0, 4000, 3000);
        const slow = new File([await new Promise((res) => c.toBlob(res, "image/png"))], "slow.png", { type: "image/png" });
        const [body, name, type] = arguments[0];
        const later = new File([body], name, { type });
        const order = [];
        const first = intake.attachFile(slow).then(() => order.push("slow.png"));
        const second = intake.attachFile(later).then(() => order.push(name));
        await Promise.all([first, second]);
        return { order, name: st.pendingFile?.name, chip: document.getElementById("attachRow").textContent.includes(st.pendingFile?.name) };`, c.later);
      assert.deepEqual(r, { order: c.order, name: c.name, chip: true }, c.later[1]);
      await removeAttachment();
    }
  });

  it("a file over 10 MB and a file without a type are refused with their texts", async () => {
    const big = join(home.home, "big.png");
    writeFileSync(big, Buffer.alloc(10485761));
    await attach(big);
    await until(async () => (await text("#price")) === "file too large — max 10 MB (this is 10.0 MB)", "the size refusal");
    assert.equal(await page("return st.pendingFile"), null);
    await page("await intake.attachFile(new File(['# notes'], 'notes.md', { type: '' })); return true;");
    assert.equal(await text("#price"), "unsupported file — images, PDF or text only");
    assert.equal(await page("return st.pendingFile"), null);
    await s.shot("refused");
  });

  it("a question with a card number stops at the warning: Let me edit keeps it, Send anyway sends it", async () => {
    const ok = await page(`await window.__shell.core.invoke("account_new", { force: false });
      const { refreshState } = await import(new URL("shell/refresh.js", location.href));
      await refreshState();
      return !!st.account;`);
    assert.equal(ok, true, JSON.stringify(ok));
    const question = "my card is 4111 1111 1111 1111, is that safe?";
    await s.typeInto("#input", question);
    await s.click("#sendBtn");
    await until(() => s.isOpen("guardScrim"), "the warning dialog");
    assert.equal(await text("#guardBody p"), "This message looks like it contains sensitive data:");
    assert.deepEqual([await text("#guardCancel"), await text("#guardConfirm")], ["Let me edit", "Send anyway"]);
    await s.shot("guard-message");
    await s.click("#guardCancel");
    assert.equal(await s.run("return document.getElementById('input').value"), question);
    assert.equal(await page("return st.messages.length"), 0);

    await s.click("#sendBtn");
    await until(() => s.isOpen("guardScrim"), "the warning dialog again");
    await s.click("#guardConfirm");
    await until(() => page("return st.messages.some((m) => m.role === 'you' && m.text === arguments[0])", question), "the question in the thread");
  });

  it("a file dropped while the start still waits for the relay's catalogue reaches the composer", async () => {
    await s.stop();
    await sandbox.apply("hold models");
    try {
      await s.launch({ env: appEnv(home, sandbox.vars), ready: false });
      await s.ready();
      // The page's modules load after its first frame: a drop before its start has wired the
      // window meets no drop zone. The start marks the body native in the same step.
      await s.waitFor("return document.body.classList.contains('native')");
      await until(() => sandbox.held("models") > 0, "the start's catalogue request to be held");
      await s.run(`const dt = new DataTransfer();
        dt.items.add(new File(["meeting at noon"], "early.txt", { type: "text/plain" }));
        const main = document.getElementById("main");
        for (const type of ["dragenter", "dragover", "drop"])
          main.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));`);
      await until(() => page("return st.pendingFile?.name === 'early.txt'"), "the dropped file in the composer");
    } finally {
      await sandbox.apply("release models");
    }
    await s.catalogueLoaded();
  });
});
