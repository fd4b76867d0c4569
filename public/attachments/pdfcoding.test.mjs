// Metadata behind every coding a PDF allows, and files that are no metadata at all: the
// cleaned file holds none of the input's metadata strings anywhere a reader can decode them,
// and a viewer (pdf.js) shows the same pages, the same text and the same pixels.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { deflateSync, inflateSync } from "node:zlib";
import * as PDFLib from "pdf-lib";

import { cleanPdf } from "./pdfmeta.js";
import * as F from "./pdfmeta.fixtures.mjs";
import * as C from "./pdfcoding.fixtures.mjs";

const { reopen } = F;
const clean = (bytes) => cleanPdf(PDFLib, bytes, reopen);

describe("a photo's metadata behind every filter and filter name", async () => {
  const { jpeg } = F.photo();
  const cases = [
    ["the picture coding alone, abbreviated", [], (b) => b, { abbreviated: true }],
    ...C.CODINGS.map(([label, filters, encode]) => [label, filters, encode, {}]),
  ];
  for (const [label, filters, encode, how] of cases) {
    test(label, async () => {
      const input = await C.pictureUnder(jpeg, filters, encode, how);
      assert.deepEqual(await C.tracesDecoded(input, F.PHOTO_METADATA), F.PHOTO_METADATA, "the fixture holds every string");
      const out = await clean(input);
      assert.deepEqual(await C.tracesDecoded(out, F.PHOTO_METADATA), []);
      assert.deepEqual(await C.rendering(out), await C.rendering(input));
    });
  }
});

describe("an inline picture's metadata, in the page's drawing", async () => {
  const { jpeg } = F.photo();
  const cases = [
    ["JPEG coding alone", [], (b) => b],
    ["ASCII hex over the JPEG coding", ["AHx"], C.asciiHex],
    ["ASCII85 over the JPEG coding", ["A85"], C.ascii85],
  ];
  for (const [label, filters, encode] of cases) {
    test(label, async () => {
      const input = await C.inlinePicture(jpeg, filters, encode);
      const before = await C.rendering(input);
      assert.equal(before[0].pixels.length, 1, "the fixture's picture is drawn");
      assert.deepEqual(await C.tracesDecoded(input, F.PHOTO_METADATA), F.PHOTO_METADATA, "the fixture holds every string");
      const out = await clean(input);
      assert.deepEqual(await C.tracesDecoded(out, F.PHOTO_METADATA), []);
      assert.deepEqual(await C.rendering(out), before);
    });
  }

  test("an inline picture of a drawing that LZW codes", async () => {
    const doc = await F.textDoc("Inline in LZW");
    const { width, height } = C.jpegSize(jpeg);
    const drawing = Buffer.concat([Buffer.from(`q 60 0 0 90 150 20 cm BI /W ${width} /H ${height} /CS /RGB /BPC 8 /F /DCT ID `), jpeg, Buffer.from("\nEI Q")]);
    const { context } = doc;
    const stream = PDFLib.PDFRawStream.of(context.obj({ Filter: "LZWDecode" }), new Uint8Array(C.lzw(drawing)));
    doc.getPage(0).node.set(PDFLib.PDFName.of("Contents"), context.register(stream));
    const input = await doc.save({ useObjectStreams: false });
    const before = await C.rendering(input);
    assert.equal(before[0].pixels.length, 1, "pdf.js reads the fixture's LZW");
    const out = await clean(input);
    assert.deepEqual(await C.tracesDecoded(out, F.PHOTO_METADATA), []);
    assert.deepEqual(await C.rendering(out), before);
  });
});

describe("an XMP packet in a stream of every coding is dropped", async () => {
  const packet = F.xmpPacket("Coded Author Ostrom");
  const rows = 16;
  const cases = [
    ...C.CODINGS.map(([label, filters, encode]) => [label, filters, encode, undefined]),
    ["deflate with PNG predictors", ["FlateDecode"], (b) => C.flatePredicted(b, rows), { Predictor: 12, Columns: rows }],
  ];
  for (const [label, filters, encode, parms] of cases) {
    test(label, async () => {
      const input = await C.streamUnder(packet, filters, encode, parms);
      if (!parms) assert.deepEqual(await C.tracesDecoded(input, ["Coded Author Ostrom"]), ["Coded Author Ostrom"], "the fixture holds the packet");
      const out = await clean(input);
      assert.deepEqual(await C.tracesDecoded(out, ["Coded Author Ostrom", "xpacket"]), []);
      assert.equal((await C.rendering(out))[0].text, "Coded notes");
    });
  }
});

describe("attached files", () => {
  const png = (() => {
    const chunk = (type, data) => {
      const head = Buffer.alloc(8);
      head.writeUInt32BE(data.length);
      head.write(type, 4, "latin1");
      const crc = Buffer.alloc(4);
      return Buffer.concat([head, data, crc]);
    };
    const ihdr = Buffer.from([0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0]);
    return Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk("IHDR", ihdr),
      chunk("tEXt", Buffer.from("Author\0Png Author Lund", "latin1")),
      chunk("IDAT", deflateSync(Buffer.from([0, 0]))),
      chunk("IEND", Buffer.alloc(0)),
    ]);
  })();

  test("a picture leaves without its metadata, its dates gone, the rest of it byte for byte", async () => {
    const { jpeg, clean: bare } = F.photo();
    for (const [bytes, name, type, needles, kept] of [
      [jpeg, "photo.jpg", "image/jpeg", F.PHOTO_METADATA, bare],
      [png, "pixel.png", "image/png", ["Png Author Lund"], null],
    ]) {
      const out = await clean(await C.attachedPdf(bytes, name, type));
      assert.deepEqual(await C.tracesDecoded(out, needles), [], name);
      const doc = await C.openForViewing(out);
      const files = await doc.getAttachments();
      await doc.destroy();
      assert.deepEqual(Object.keys(files), [name]);
      if (kept) assert.ok(Buffer.from(files[name].content).equals(kept), "the JPEG without its metadata segments");
      const written = await PDFLib.PDFDocument.load(out, { updateMetadata: false });
      const params = [...written.context.enumerateIndirectObjects()]
        .map(([, o]) => o instanceof PDFLib.PDFRawStream && o.dict.lookup(PDFLib.PDFName.of("Params")))
        .find(Boolean);
      assert.deepEqual(params.keys().map(String), ["/Size"]);
    }
  });

  test("an attached PDF is cleaned as the file itself is", async () => {
    const inner = await (await F.textDoc("Inner notes", { author: "Inner Author Sand" })).save({ useObjectStreams: false });
    const input = await C.attachedPdf(inner, "inner.pdf", "application/pdf");
    assert.deepEqual(await C.tracesDecoded(input, ["Inner Author Sand"]), ["Inner Author Sand"]);
    const out = await clean(input);
    assert.deepEqual(await C.tracesDecoded(out, ["Inner Author Sand", "Salary review 2026"]), []);
    const doc = await C.openForViewing(out);
    const [{ content }] = Object.values(await doc.getAttachments());
    await doc.destroy();
    assert.equal((await C.rendering(content))[0].text, "Inner notes");
  });

  test("PDF files attached inside attached PDF files are cleaned two deep and refused deeper", async () => {
    let file = await (await F.textDoc("Deep notes", { author: "Deep Author Ness" })).save({ useObjectStreams: false });
    const nested = [];
    for (let depth = 1; depth <= 3; depth++) nested.push((file = await C.attachedPdf(file, `level${depth}.pdf`, "application/pdf")));
    // The innermost file, as a viewer opens attachment after attachment.
    const innermost = async (bytes) => {
      const doc = await C.openForViewing(bytes);
      const files = Object.values((await doc.getAttachments()) ?? {});
      const info = (await doc.getMetadata()).info;
      await doc.destroy();
      return files.length ? innermost(files[0].content) : info;
    };
    assert.equal((await innermost(nested[1])).Author, "Deep Author Ness");
    for (const input of nested.slice(0, 2)) assert.equal((await innermost(await clean(input))).Author, "");
    await assert.rejects(clean(nested[2]), /attached files nested too deep/);
  });

  test("a file of a kind the cleaner does not read is refused, saying so", async () => {
    const binary = Buffer.from([0x00, 0x01, 0x02, 0xfe, 0x50, 0x4b, 0x03, 0x04]);
    await assert.rejects(clean(await C.attachedPdf(binary, "blob.bin", "application/octet-stream")), /attached in \d+ 0 R, of a kind the cleaner does not read/);
  });
});

test("an XMP packet inside a picture's segment that a decoder keeps is refused, not passed", async () => {
  const { clean: bare } = F.photo({ extra: F.segment(0xe0, `JFXX\0${F.xmpPacket("Kept Author Voss")}`) });
  await assert.rejects(clean(await F.photoPdf(bare)), /picture metadata \(an XMP packet\)/);
});

describe("a photo in a stream whose dictionary does not call it one is refused", async () => {
  const { jpeg, clean: bare } = F.photo();
  const exifOnly = Buffer.concat([bare.subarray(0, 2), F.segment(0xe1, "Exif\0\0MM\0*\0\0\0\x08SpyCam 3000 GPS"), bare.subarray(2)]);
  const cases = [
    ["a picture whose filter key is misspelt", { Type: "XObject", Subtype: "Image", filter: "DCTDecode" }, jpeg, /an XMP packet in the stream \d+ 0 R; picture metadata in the stream/],
    ["a picture under a fax coding", { Type: "XObject", Subtype: "Image", Filter: "CCITTFaxDecode" }, jpeg, /an XMP packet in the stream \d+ 0 R; picture metadata in the stream/],
    ["a stream of no picture, unfiltered, its photo without XMP", {}, exifOnly, /still holds picture metadata in the stream \d+ 0 R$/],
  ];
  for (const [label, entries, photo, refusal] of cases) {
    test(label, async () => {
      const doc = await F.textDoc("Mislabelled photo");
      const { context } = doc;
      const dict = context.obj({ Width: 1, Height: 1, BitsPerComponent: 8, ColorSpace: "DeviceRGB", ...entries });
      doc.catalog.set(PDFLib.PDFName.of("Extra"), context.register(PDFLib.PDFRawStream.of(dict, new Uint8Array(photo))));
      await assert.rejects(clean(await doc.save({ useObjectStreams: false })), refusal);
    });
  }
});

test("an XMP packet in a string where a page does not show it is refused", async () => {
  const doc = await F.textDoc("String notes");
  doc.catalog.set(PDFLib.PDFName.of("Notes"), PDFLib.PDFString.of(F.xmpPacket("String Author Wik")));
  await assert.rejects(clean(await doc.save()), /still holds an XMP packet in a string of \d+ 0 R/);
});

test("a page whose text quotes the marks of an XMP packet is cleaned, its text kept", async () => {
  const input = await C.quotingXmpPdf();
  assert.match((await C.rendering(input))[0].text, /<\?xpacket and name adobe:ns:meta/);
  const out = await clean(input);
  assert.deepEqual(await C.rendering(out), await C.rendering(input));
});

test("the encoders of these fixtures write what pdf-lib's own decoders read back", async () => {
  const doc = await PDFLib.PDFDocument.create();
  const { jpeg } = F.photo();
  const full = (name) => ({ AHx: "ASCIIHexDecode", A85: "ASCII85Decode", RL: "RunLengthDecode", Fl: "FlateDecode" })[name] ?? name;
  for (const [label, filters, encode] of C.CODINGS) {
    const stream = PDFLib.PDFRawStream.of(doc.context.obj({ Filter: filters.map(full) }), new Uint8Array(encode(jpeg)));
    assert.ok(Buffer.from(PDFLib.decodePDFRawStream(stream).decode()).equals(jpeg), label);
  }
  const rows = Buffer.from("abcdefghijklmnop");
  const up = inflateSync(C.flatePredicted(rows, 4));
  assert.deepEqual([...up.subarray(0, 5)], [2, ...rows.subarray(0, 4)]);
});
