// PDF metadata removal against real files: read back by pdf.js, as a reader would see them.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { deflateSync } from "node:zlib";
import * as PDFLib from "pdf-lib";

import { cleanPdf, cleanedPdf } from "./pdfmeta.js";
import { metadataLeft } from "./pdfcheck.js";
import * as F from "./pdfmeta.fixtures.mjs";
import { FIXTURE_METADATA, inflatedStreams, pdfTraces } from "../../tests/e2e/pdf-traces.mjs";

const { pdfjs, reopen } = F;
const fixture = (name) => new Uint8Array(readFileSync(new URL(`../../tests/e2e/fixtures/${name}`, import.meta.url)));
const open = (bytes) => pdfjs.getDocument({ data: new Uint8Array(bytes), isEvalSupported: false, verbosity: 0 }).promise;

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

const pageText = async (bytes) => {
  const doc = await open(bytes);
  try {
    return (await (await doc.getPage(1)).getTextContent()).items.map((i) => i.str).join("");
  } finally {
    await doc.destroy();
  }
};

describe("metadata a cleaner can miss", async () => {
  const { jpeg, clean } = F.photo();
  const cases = [
    ["a photo embedded as it is keeps no Exif, XMP, IPTC or comment", await F.photoPdf(jpeg), F.PHOTO_METADATA, "Holiday notes"],
    ["a photo deflated on top of its JPEG coding, the same", await F.photoPdf(jpeg, { deflated: true }), F.PHOTO_METADATA, "Holiday notes"],
    ["XMP under nested direct dictionaries and arrays", await F.nestedXmpPdf(), F.NESTED_METADATA, "Nested notes"],
    ["the information dictionary the catalog still refers to", await F.sharedInfoPdf(), F.SHARED_METADATA, "Shared notes"],
    ["XMP under other keys, named so, plain or deflated", await F.renamedXmpPdf(), F.RENAMED_METADATA, "Renamed notes"],
  ];
  for (const [name, input, needles, text] of cases) {
    test(name, async () => {
      assert.deepEqual(pdfTraces(input, needles), needles, "the fixture holds every string");
      assert.notDeepEqual(await metadataLeft(PDFLib, input), [], "the check sees the metadata of the input");
      const out = await cleanPdf(PDFLib, input, reopen);
      assert.deepEqual(pdfTraces(out, needles), []);
      assert.equal(await pageText(out), text);
    });
  }

  test("the photo's compressed data leaves byte for byte, only its metadata segments gone", async () => {
    for (const deflated of [false, true]) {
      const out = Buffer.from(await cleanPdf(PDFLib, await F.photoPdf(jpeg, { deflated }), reopen));
      const streams = [out, ...inflatedStreams(out)];
      assert.ok(streams.some((s) => s.indexOf(clean) >= 0), "the JPEG without its metadata segments is in the file as it is");
      assert.ok(streams.every((s) => s.indexOf(jpeg) < 0));
      const doc = await open(out);
      const ops = await (await doc.getPage(1)).getOperatorList();
      assert.ok(ops.fnArray.includes(pdfjs.OPS.paintImageXObject), "the picture is still drawn");
      await doc.destroy();
    }
  });

  test("the old information dictionary is emptied where the catalog refers to it", async () => {
    const out = await cleanPdf(PDFLib, await F.sharedInfoPdf(), reopen);
    const written = await PDFLib.PDFDocument.load(out, { updateMetadata: false });
    const piece = written.catalog.lookup(PDFLib.PDFName.of("PieceInfo")).lookup(PDFLib.PDFName.of("Corvl"));
    assert.deepEqual(piece.lookup(PDFLib.PDFName.of("Private")).keys(), []);
  });
});

describe("files the cleaner refuses rather than pass off as cleaned", () => {
  test("a file pdf-lib reads only by skipping a broken object keeps its bytes and is never sendable", async () => {
    const input = await F.brokenInfoPdf();
    assert.deepEqual(pdfTraces(input, F.BROKEN_METADATA), F.BROKEN_METADATA);
    await assert.rejects(cleanPdf(PDFLib, input, reopen), /invalid object/);
    const got = await cleanedPdf((b) => cleanPdf(PDFLib, b, reopen), input);
    assert.deepEqual([got.bytes, got.metaState], [input, { ok: false, label: "PDF metadata could NOT be removed" }]);
  });

  test("an XMP packet the cleaner cannot take out (inside an attached file) is found in its result", async () => {
    const doc = await F.textDoc("Attached notes");
    await doc.attach(Buffer.from(`notes\n${F.xmpPacket("Sidecar Author Vik")}`), "notes.txt", { mimeType: "text/plain" });
    const input = await doc.save();
    assert.deepEqual(pdfTraces(input, ["Sidecar Author Vik"]), ["Sidecar Author Vik"]);
    await assert.rejects(cleanPdf(PDFLib, input, reopen), /still holds the file attached in \d+ 0 R: an XMP packet/);
  });


  test("a stream that inflates past the budget is refused, not read to its end", async () => {
    const doc = await F.textDoc("Bomb notes");
    const zeros = deflateSync(Buffer.alloc(80 * 1048576), { level: 9 });
    const bomb = PDFLib.PDFRawStream.of(doc.context.obj({ Filter: "FlateDecode" }), new Uint8Array(zeros));
    doc.catalog.set(PDFLib.PDFName.of("Filler"), doc.context.register(bomb));
    await assert.rejects(cleanPdf(PDFLib, await doc.save(), reopen), /inflate past the limit/);
  });
});

describe("what the intake accepts today stays accepted, with the same content", () => {
  test("an encrypted file that opens without a password: accepted, its text read the same, its author gone", async () => {
    const input = await F.encryptedPdf();
    const before = await open(input);
    assert.equal((await before.getMetadata()).info.Author, "Locked Author Stahl");
    await before.destroy();
    const out = await cleanPdf(PDFLib, input, reopen);
    assert.equal(await pageText(out), F.ENCRYPTED_TEXT);
    const after = await open(out);
    assert.notEqual((await after.getMetadata()).info.Author, "Locked Author Stahl");
    await after.destroy();
  });

  test("an encrypted file with a photo is refused: its pictures cannot be read to check them", async () => {
    await assert.rejects(cleanPdf(PDFLib, await F.encryptedPdf({ jpeg: F.photo().jpeg }), reopen), /a picture in an encrypted file/);
  });

  test("a photo with no metadata segments is written unchanged", async () => {
    const { clean } = F.photo();
    const out = Buffer.from(await cleanPdf(PDFLib, await F.photoPdf(clean), reopen));
    assert.ok(out.indexOf(clean) > 0);
  });
});
