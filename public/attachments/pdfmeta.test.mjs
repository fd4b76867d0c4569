// PDF metadata removal against real files: read back by pdf.js, as a reader would see them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { inflateSync } from "node:zlib";
import * as PDFLib from "pdf-lib";

import { cleanPdf } from "./pdfmeta.js";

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

// Every way a string can stand in the written bytes: as it is, or as UTF-16 hex (how pdf-lib
// writes document information), in the file or inside any of its compressed streams.
function traces(bytes, needles) {
  const raw = Buffer.from(bytes);
  const texts = [raw.toString("latin1")];
  for (let at = raw.indexOf("stream"); at >= 0; at = raw.indexOf("stream", at + 6)) {
    let start = at + 6;
    if (raw[start] === 0x0d) start += 1;
    if (raw[start] === 0x0a) start += 1;
    const end = raw.indexOf("endstream", start);
    if (end < 0) break;
    try {
      texts.push(inflateSync(raw.subarray(start, end)).toString("latin1"));
    } catch {
      /* not compressed */
    }
  }
  const all = texts.join("\n").toLowerCase();
  const hex = (s) => "feff" + [...s].map((c) => c.charCodeAt(0).toString(16).padStart(4, "0")).join("");
  return needles.filter((n) => all.includes(n.toLowerCase()) || all.includes(hex(n)));
}

test("no metadata of the document, its pages or its images is left anywhere in the written bytes", async () => {
  const needles = ["Jane Roe", "Salary review 2026", "confidential", "Office Suite 9", "Writer", "Page Author Smith",
    "Image Author Kowalski", "Old Revision Author", "Draft salary list", "xmpmeta", "xpacket"];
  const input = fixture("metadata-everywhere.pdf");
  assert.deepEqual(traces(input, needles), needles, "the fixture holds every string");
  const out = await cleanPdf(PDFLib, input, reopen);
  assert.deepEqual(traces(out, needles), []);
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
