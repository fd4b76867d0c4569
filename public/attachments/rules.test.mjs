// The intake's rules: refusals, file kinds, picture sizes, base64, and the chip's scan state.
import { test } from "node:test";
import assert from "node:assert/strict";

import {
  MAX_IMG, intakeRefusal, metaKind, sniffKind, fitWithin, canvasSide, thumbSize, ocrScale, greyContrast,
  bytesToB64, b64ToBytes, scanState, mergeFindings, fileIcon, pageTitle, scanLimitMs, SCAN_LIMIT_MS,
} from "./rules.js";
import { guardBodyHtml } from "./guardtext.js";

test("refusals: type first, then size; the size limit itself is accepted", () => {
  const cases = [
    [{ type: "image/png", size: MAX_IMG }, null],
    [{ type: "image/png", size: MAX_IMG + 1 }, "file too large — max 10 MB (this is 10.0 MB)"],
    [{ type: "application/pdf", size: 25 * 1048576 }, "file too large — max 10 MB (this is 25.0 MB)"],
    [{ type: "", size: 10 }, "unsupported file — images, PDF or text only"],
    [{ type: "image/svg+xml", size: 10 }, "unsupported file — images, PDF or text only"],
    [{ type: "application/zip", size: MAX_IMG + 1 }, "unsupported file — images, PDF or text only"],
    [{ type: "IMAGE/JPG", size: 1 }, null],
    [{ type: "text/markdown", size: 1 }, null],
    [{ type: "application/json", size: 1 }, null],
    [{ type: "image/heic", size: 1 }, null],
  ];
  for (const [file, want] of cases) assert.equal(intakeRefusal(file), want, JSON.stringify(file));
  assert.deepEqual(["image/webp", "application/pdf", "application/json", "text/csv"].map(metaKind), ["image", "pdf", "none", "none"]);
  assert.deepEqual(["application/pdf", "image/gif", "text/plain"].map(fileIcon), ["📄", "🖼", "📝"]);
});

test("the file kind comes from the bytes before the reported type", () => {
  const b = (...v) => new Uint8Array(v);
  const webp = b(0x52, 0x49, 0x46, 0x46, 0, 0, 0, 0, 0x57, 0x45, 0x42, 0x50);
  const cases = [
    [b(0x25, 0x50, 0x44, 0x46, 0x2d), "image/jpeg", "pdf"], // a PDF named photo.jpg
    [b(0xff, 0xd8, 0xff, 0xe0), "", "image"], // a JPEG without a type
    [b(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a), "application/pdf", "image"],
    [b(0x47, 0x49, 0x46, 0x38), "text/plain", "image"],
    [webp, "", "image"],
    [webp.subarray(0, 11), "", "other"],
    [b(0x25, 0x50, 0x44), "", "other"], // too short to be a PDF
    [b(0x7b), "application/json", "text"],
    [b(0x61), "application/x-yaml", "text"],
    [b(0x61), "text/csv", "text"],
    [b(0x61), "application/pdf", "pdf"],
    [b(0x61), "application/zip", "other"],
  ];
  for (const [bytes, type, want] of cases) assert.equal(sniffKind(bytes, type), want, `${type} ${[...bytes]}`);
});

test("re-encoding never enlarges; OCR input is enlarged up to 2.2 times", () => {
  assert.deepEqual(fitWithin(1200, 800, 1600), { width: 1200, height: 800 });
  assert.deepEqual(fitWithin(4000, 3000, 1600), { width: 1600, height: 1200 });
  assert.deepEqual(fitWithin(2000, 1200, 1600), { width: 1600, height: 960 });
  assert.deepEqual(fitWithin(1000, 3001, 768), { width: 256, height: 768 });
  assert.equal(canvasSide(0.4), 1);
  assert.deepEqual(thumbSize(4000, 10, 640), { width: 640, height: 2 });
  assert.equal(ocrScale(600, 400), 2.2);
  assert.equal(ocrScale(1000, 200), 1.5);
  assert.equal(ocrScale(3000, 2000), 1);
  const px = greyContrast(new Uint8ClampedArray([255, 255, 255, 9, 128, 128, 128, 255, 100, 100, 100, 0]));
  assert.deepEqual([...px], [255, 255, 255, 9, 128, 128, 128, 255, 80, 80, 80, 0]);
});

test("base64 over several slices matches the platform's and reads back", () => {
  const bytes = new Uint8Array(100001).map((_, i) => (i * 7919) & 255);
  const text = bytesToB64(bytes);
  assert.equal(text, Buffer.from(bytes).toString("base64"));
  assert.deepEqual(b64ToBytes(text), bytes);
  assert.equal(bytesToB64(new Uint8Array(0)), "");
});

test("a scan result becomes the chip's state by the first rule that applies", () => {
  const f = [{ type: "iban", label: "an IBAN / bank account" }];
  const open = (kind) => kind;
  const page = { png: "data:image/png;base64,AA", boxes: [{}], findings: f, index: 2, total: 5 };
  const cases = [
    [{ findings: f, ok: true, page }, { state: "found", n: 1, open: "page" }],
    [{ findings: f, ok: true, boxes: [{ x: 0 }] }, { state: "found", n: 1, open: "boxes" }],
    [{ findings: f, ok: true, boxes: [] }, { state: "found", n: 1, open: "warn" }],
    [{ findings: [], ok: false, engine: "timeout" }, { state: "timeout" }],
    [{ findings: [], ok: false, engine: "none" }, { state: "unavailable", error: "unknown" }],
    [{ findings: [], ok: true, chars: 42 }, { state: "clean", chars: 42, redacted: false }],
  ];
  for (const [result, want] of cases) assert.deepEqual(scanState(result, open), want, JSON.stringify(result));
  assert.equal(scanState({ ok: false, error: "é".repeat(100) }, open).error, "é".repeat(80));
  assert.equal(pageTitle(page), "Sensitive PDF · page 2/5");
  assert.deepEqual(mergeFindings(f, [{ type: "iban", label: "x" }, { type: "name", label: "n" }]).map((x) => x.type), ["iban", "name"]);
});

test("the warning lists every finding escaped, with the on-device note", () => {
  const html = guardBodyHtml("This file appears to <b>contain</b>:", [{ type: "pii", label: "<img src=x>" }, { type: "card", label: "a credit-card number" }]);
  assert.equal(
    html,
    "<p>This file appears to &lt;b&gt;contain&lt;/b&gt;:</p><ul class=\"guardlist\"><li>⚠ &lt;img src=x&gt;</li><li>⚠ a credit-card number</li></ul>" +
      "<p class=\"hint\">This check ran entirely on your device — nothing was sent, logged, or stored. You decide.</p>"
  );
});

test("the scan limit is the program's own unless a whole positive number of milliseconds was set", () => {
  assert.equal(scanLimitMs(undefined), SCAN_LIMIT_MS);
  for (const bad of [{}, { scanMs: 0 }, { scanMs: -1 }, { scanMs: 1.5 }, { scanMs: "600000" }, { scanMs: Infinity }, null])
    assert.equal(scanLimitMs(bad), SCAN_LIMIT_MS, JSON.stringify(bad));
  assert.equal(scanLimitMs({ scanMs: 600000 }), 600000);
});
