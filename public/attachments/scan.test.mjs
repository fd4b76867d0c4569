// The file scans with the native engines refusing, as on this platform, and the page's own
// readers faked: which path each kind takes, what it reads, and when it stops.
import { test } from "node:test";
import assert from "node:assert/strict";

import { makeScanner, SCANNED_PDF } from "./scan.js";
import { scanState } from "./rules.js";
import { chipHtml } from "./chipview.js";

const REFUSED = () => Promise.reject("ocr-unsupported-platform");
const IBAN_TEXT = "Invoice 2026-114\nPlease pay to IBAN DE89 3704 0044 0532 0130 00";
const enc = (s) => new TextEncoder().encode(s);
const PDF = { bytes: enc("%PDF-1.7 fake"), mimeType: "application/pdf", url: null };

// A pdf.js document of `texts`, one per page, that counts what happened to it.
function fakeDoc(texts) {
  const seen = { pages: 0, destroyed: false };
  return {
    seen,
    numPages: texts.length,
    getPage: async (n) => {
      seen.pages = n;
      return { n, getTextContent: async () => ({ items: texts[n - 1].split(" ").map((str) => ({ str })) }) };
    },
    destroy: () => (seen.destroyed = true),
  };
}

function scanner(over = {}) {
  const calls = [];
  const logs = [];
  const backend = {
    ocr: REFUSED, pdfOcr: REFUSED, pdfPages: REFUSED,
    pdfText: () => Promise.reject("pdf_text failed"),
    smartAvailable: async () => false,
    smartDetect: async () => assert.fail("the semantic layer is off"),
    ...over.backend,
  };
  const env = {
    backend,
    inApp: () => true,
    ocrPicture: async () => "",
    ocrImage: async (canvas) => (calls.push(canvas), ""),
    canvasB64: () => "AA==",
    openPdf: async () => assert.fail("pdf.js not expected"),
    renderPage: async (page) => ({ page: page.n }),
    log: (...a) => logs.push(a.join(" ")),
    warn: (...a) => logs.push(a.join(" ")),
    ...over.env,
  };
  return { ...makeScanner(env), calls, logs };
}

test("a digital PDF is read by pdf_text: its IBAN is found, and with no page boxes the warning follows", async () => {
  const s = scanner({ backend: { pdfText: async () => IBAN_TEXT } });
  const r = await s.scanFileForSensitive(PDF, () => false);
  assert.deepEqual(r, { findings: [{ type: "iban", label: "an IBAN / bank account" }], chars: IBAN_TEXT.length, ok: true, engine: "pdf-native", page: null });
  assert.ok(s.logs.some((l) => l.startsWith("[guard] pdf_pages unavailable: ocr-unsupported-platform")));
});

test("a scanned PDF, whose text layer is nearly empty, cannot be read here", async () => {
  const s = scanner({ backend: { pdfText: async () => " \n 7 \n" } });
  const r = await s.scanFileForSensitive({ ...PDF, mimeType: "image/jpeg" }, () => false);
  assert.deepEqual(r, { findings: [], chars: 0, ok: false, engine: "scanned", error: SCANNED_PDF });
  assert.ok(s.logs.includes("[guard] pdf_ocr unavailable: ocr-unsupported-platform"));
});

test("when pdf_text fails pdf.js reads 25 of 30 pages and OCRs three of the empty ones", async () => {
  const texts = Array.from({ length: 30 }, (_, i) => (i === 20 ? "mail me at someone@example.org please, thanks" : ""));
  const doc = fakeDoc(texts);
  const s = scanner({ env: { openPdf: async () => doc, ocrImage: async () => "4111 1111 1111 1111" } });
  const r = await s.scanFileForSensitive(PDF, () => false);
  assert.equal(r.engine, "pdf");
  assert.equal(r.ok, true);
  assert.deepEqual(r.findings.map((f) => [f.type, f.label]), [["card", "a card number (read from the image)"], ["email", "an email address"]]);
  assert.equal(doc.seen.pages, 25);
  assert.equal(doc.seen.destroyed, true);
  assert.ok(s.logs.includes("[guard] PDF scan capped at 25 of 30 pages"));
  assert.ok(s.logs.some((l) => l.startsWith("[guard] native PDF extract unavailable → pdf.js: pdf_text failed")));
});

test("OCR through pdf.js goes to Tesseract three times at most", async () => {
  const doc = fakeDoc(["", "", "", "", ""]);
  const s = scanner({ env: { openPdf: async () => doc } });
  await s.scanPdfForSensitive(PDF, () => false);
  assert.deepEqual(s.calls.map((c) => c.page), [1, 2, 3]);
});

test("a page without text whose picture read fails ends the scan as unavailable, not as clean", async () => {
  const doc = fakeDoc(["a page of text long enough to need no OCR at all", ""]);
  const s = scanner({ env: { openPdf: async () => doc, ocrImage: async () => Promise.reject(new Error("reader ended")) } });
  const r = await s.scanFileForSensitive(PDF, () => false);
  assert.deepEqual(r, { findings: [], chars: 0, ok: false, engine: "none", error: "reader ended" });
  assert.equal(doc.seen.destroyed, true);
  const chip = chipHtml({ name: "f.pdf", mimeType: "application/pdf", metaState: { ok: true, label: "PDF metadata removed" }, scan: scanState(r) }, true);
  assert.match(chip, /content scan unavailable — reader ended/);
  assert.doesNotMatch(chip, /no private data found/);
});

test("a PDF scan cancelled between pages keeps what it found and releases the document", async () => {
  const doc = fakeDoc(["card 4111 1111 1111 1111 is on this page", "more text here on page two, long enough", "three"]);
  let stopAt = 2;
  const s = scanner({ env: { openPdf: async () => doc } });
  const r = await s.scanPdfForSensitive(PDF, () => doc.seen.pages >= stopAt);
  assert.equal(r.engine, "cancelled");
  assert.equal(r.ok, false);
  assert.deepEqual(r.findings.map((f) => f.type), ["card"]);
  assert.equal(doc.seen.destroyed, true);
  stopAt = 0;
  assert.deepEqual(await s.scanPdfForSensitive(PDF, () => true), { findings: [], chars: 0, ok: false, engine: "cancelled" });
});

test("an unreadable PDF ends in a result with the reason, not in an exception", async () => {
  const s = scanner({ env: { openPdf: async () => Promise.reject(new Error("Invalid PDF structure.")) } });
  assert.deepEqual(await s.scanFileForSensitive(PDF), { findings: [], chars: 0, ok: false, engine: "none", error: "Invalid PDF structure." });
});

test("pictures go to Tesseract after the native refusal; OCR mode forgives a misread card digit", async () => {
  const cases = [
    ["4111 1111 1111 1112", ["card"]],
    ["CARD NUMBER\n4111 1111 1111 1111\nVALID THRU 08/29", ["card", "doc"]],
    ["a holiday photo", []],
  ];
  for (const [text, types] of cases) {
    const s = scanner({ env: { ocrPicture: async () => text } });
    const r = await s.scanFileForSensitive({ bytes: new Uint8Array([0xff, 0xd8, 0xff, 0]), mimeType: "", url: "blob:x" });
    assert.equal(r.engine, "tesseract");
    assert.deepEqual(r.boxes, []);
    assert.deepEqual(r.findings.map((f) => f.type), types, text);
    assert.ok(s.logs.includes("[guard] native OCR unavailable → WASM: ocr-unsupported-platform"));
  }
  const failing = scanner({ env: { ocrPicture: async () => Promise.reject(new Error("worker failed")) } });
  const r = await failing.scanImageForSensitive({ bytes: new Uint8Array(4) });
  assert.deepEqual(r, { findings: [], chars: 0, ok: false, engine: "none", error: "worker failed" });
});

test("a native line list, where an engine answers, flags the boxes of the lines with findings", async () => {
  const lines = [{ text: "hello", x: 0, y: 0, w: 1, h: 0.1 }, { text: "4111 1111 1111 1111", x: 0.1, y: 0.5, w: 0.6, h: 0.1 }];
  const s = scanner({ backend: { ocr: async () => lines } });
  const r = await s.scanImageForSensitive({ bytes: new Uint8Array(4) });
  assert.equal(r.engine, "native");
  assert.deepEqual(r.boxes, [{ x: 0.1, y: 0.5, w: 0.6, h: 0.1 }]);
  assert.equal(r.chars, 24);
});

test("text files are decoded and scanned by the strict rules; other files give nothing", async () => {
  const s = scanner();
  const json = await s.scanFileForSensitive({ bytes: enc('{"card":"4111 1111 1111 1111","x":"\u00e9"}'), mimeType: "application/json" });
  assert.deepEqual([json.engine, json.ok, json.chars, json.findings.map((f) => f.label)], ["text", true, 38, ["a credit-card number"]]);
  const csv = await s.scanFileForSensitive({ bytes: enc("id,amount\n1,1234 5678 9012 3456\n"), mimeType: "text/csv" });
  assert.deepEqual(csv.findings, []);
  const bad = await s.scanFileForSensitive({ bytes: new Uint8Array([0x66, 0xff, 0x67]), mimeType: "text/plain" });
  assert.equal(bad.chars, 3);
  assert.deepEqual(await s.scanFileForSensitive({ bytes: enc("PK"), mimeType: "application/zip" }), { findings: [], chars: 0, ok: true, engine: "none" });
});

test("the semantic layer is asked once; when on, its entities join the findings", async () => {
  let asked = 0;
  const off = scanner({ backend: { smartAvailable: async () => (asked++, false) } });
  assert.equal(await off.smartScanBatch(["a"]), null);
  assert.equal(await off.smartScanBatch(["b"]), null);
  assert.equal(asked, 1);
  assert.equal(await scanner({ backend: { smartAvailable: REFUSED } }).smartReady(), false);

  const on = scanner({
    backend: {
      smartAvailable: async () => true,
      smartDetect: async (texts, labels) => {
        assert.deepEqual(labels, ["person", "address", "tax number", "passport or id number", "date of birth"]);
        return [[{ label: "person" }, { label: "shoe size" }]];
      },
    },
  });
  const r = await on.scanFileForSensitive({ bytes: enc("Ada, ada@example.org"), mimeType: "text/plain" });
  assert.equal(r.engine, "text+smart");
  assert.deepEqual(r.findings, [{ type: "email", label: "an email address" }, { type: "name", label: "a person’s name" }, { type: "pii", label: "shoe size" }]);

  const broken = scanner({ backend: { smartAvailable: async () => true, smartDetect: async () => ({}) } });
  assert.equal(await broken.smartScanBatch(["x"]), null);
  assert.ok(broken.logs.includes("[guard] semantic layer unavailable: not a list"));
});
