// PDF metadata removal against real files: read back by pdf.js, as a reader would see them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import * as PDFLib from "pdf-lib";

import { cleanPdf } from "./pdfmeta.js";
import { FIXTURE_METADATA, pdfTraces } from "../../tests/e2e/pdf-traces.mjs";

globalThis.DOMMatrix ??= class DOMMatrix {}; // pdf.js wants it at load; nothing is drawn here
const pdfjs = await import("pdfjs-dist/legacy/build/pdf.mjs");

const fixture = (name) => new Uint8Array(readFileSync(new URL(`../../tests/e2e/fixtures/${name}`, import.meta.url)));
const open = (bytes) => pdfjs.getDocument({ data: new Uint8Array(bytes), isEvalSupported: false }).promise;
async function reopen(bytes) {
  const doc = await open(bytes);
  try {
    for (let i = 1; i <= doc.numPages; i++) await doc.getPage(i);
    return doc.numPages;
  } finally {
    await doc.destroy();
  }
}

test("a PDF with an author and XMP comes out with empty information, epoch dates and no XMP", async () => {
  const before = await open(fixture("author-xmp.pdf"));
  const was = await before.getMetadata();
  assert.equal(was.info.Author, "Jane Roe");
  assert.ok(was.metadata, "the fixture carries XMP");
  await before.destroy();

  const out = await cleanPdf(PDFLib, fixture("author-xmp.pdf"), reopen);
  const after = await open(out);
  const { info, metadata } = await after.getMetadata();
  for (const key of ["Title", "Author", "Subject", "Keywords", "Producer", "Creator"]) assert.equal(info[key], "", key);
  assert.equal(metadata, null);
  assert.equal(pdfjs.PDFDateString.toDateObject(info.CreationDate).getTime(), 0);
  assert.equal(pdfjs.PDFDateString.toDateObject(info.ModDate).getTime(), 0);
  const text = await (await after.getPage(1)).getTextContent();
  assert.equal(text.items.map((i) => i.str).join(""), "Quarterly notes");
  await after.destroy();
  const doc = await PDFLib.PDFDocument.load(out, { updateMetadata: false });
  assert.equal(doc.catalog.get(PDFLib.PDFName.of("Metadata")), undefined);
});

test("no metadata of the document, its pages or its images is left anywhere in the written bytes", async () => {
  const needles = FIXTURE_METADATA;
  const input = fixture("metadata-everywhere.pdf");
  assert.deepEqual(pdfTraces(input, needles), needles, "the fixture holds every string");
  const out = await cleanPdf(PDFLib, input, reopen);
  assert.deepEqual(pdfTraces(out, needles), []);
  const written = await PDFLib.PDFDocument.load(out, { updateMetadata: false });
  const info = written.context.lookup(written.context.trailerInfo.Info);
  assert.deepEqual(info.keys().map(String).sort(),
    ["/Author", "/CreationDate", "/Creator", "/Keywords", "/ModDate", "/Producer", "/Subject", "/Title"]);
  const doc = await open(out);
  const page = await doc.getPage(1);
  assert.equal((await page.getTextContent()).items.map((i) => i.str).join(""), "Quarterly notes");
  const ops = await page.getOperatorList();
  assert.ok(ops.fnArray.includes(pdfjs.OPS.paintImageXObject), "the picture is still drawn");
  await doc.destroy();
});

test("a damaged or password-locked PDF is refused, not passed off as cleaned", async () => {
  for (const name of ["damaged.pdf", "encrypted.pdf"]) {
    await assert.rejects(cleanPdf(PDFLib, fixture(name), reopen), name);
  }
  // Without the reading-back check pdf-lib alone would write the locked file out again.
  assert.ok((await cleanPdf(PDFLib, fixture("encrypted.pdf"), null)).length > 0);
});

test("a cleaned file whose page count changed on reading back is refused", async () => {
  await assert.rejects(cleanPdf(PDFLib, fixture("iban.pdf"), async () => 0), /0 of 1 pages/);
});
