// The PDF metadata cleaner as a fuzz target. An input is a file's bytes, one character each; it
// is cleaned as it is and as the contents of a well-formed file.
// Property: when the cleaner gives bytes back, no metadata string of the input (document
// information, an XMP packet's text, a picture's metadata segment) is in them, plain, as UTF-16
// hex or inside a deflated stream; when it refuses, the intake keeps the file's own bytes marked
// as not cleaned and the upload turns it away before anything is sent.
import { deflateSync, inflateSync } from "node:zlib";
import * as PDFLib from "pdf-lib";

import { readFileSync } from "node:fs";

import { cleanPdf, cleanedPdf } from "../attachments/pdfmeta.js";
import { isMetadataSegment, jpegSegments, stripJpeg, jpegMetadata } from "../attachments/jpegmeta.js";
import { jp2Metadata, stripJp2 } from "../attachments/jp2meta.js";
import { pngMetadata, stripPng } from "../attachments/pngmeta.js";
import { ascii85, asciiHex, lzw, runLength, unpredict } from "../attachments/pdfdecode.js";
import { inlinePictures } from "../attachments/pdfinline.js";
import { xmpSearch, XMP_MARKS } from "../attachments/pdfstreams.js";
import { uploadAttachment, META_REFUSED } from "../attachments/upload.js";
import * as F from "../attachments/pdfmeta.fixtures.mjs";
import * as C from "../attachments/pdfcoding.fixtures.mjs";
import { pdfText, utf16Hex } from "../../tests/e2e/pdf-traces.mjs";

// pdf-lib's parser tells of every odd number and skipped object; mutated files are full of them.
const warn = console.warn;
const PARSER_NOTE = /^(?:Parsed number|Trying to parse invalid object|Invalid object ref|Removing parsed object)/;
console.warn = (...args) => (PARSER_NOTE.test(String(args[0])) ? undefined : warn(...args));

const bytesOf = (input) => new Uint8Array(Buffer.from(input, "latin1"));
const fail = (what) => {
  throw new Error(what);
};


const count = (text, s) => text.split(s).length - 1;

// Runs of text worth looking for: six characters or more, four of them letters.
const worthy = (s) => s.length >= 6 && (s.match(/[a-z]/gi) || []).length >= 4;
const runs = (text) => (text.match(/[\x20-\x7e]{6,}/g) || []).map((s) => s.trim()).filter(worthy);

// The XMP packets of a text: from each mark to the end of its wrapper or packet (or 64 kB on).
function xmpPackets(text) {
  const packets = [];
  for (const mark of XMP_MARKS) {
    for (let at = text.indexOf(mark); at >= 0; at = text.indexOf(mark, at + 1)) {
      const ends = ["</x:xmpmeta>", "<?xpacket end"].map((e) => text.indexOf(e, at)).filter((e) => e >= 0);
      packets.push(text.slice(at, ends.length ? Math.min(...ends) : at + 65536));
    }
  }
  return packets;
}

// The streams a page draws from (its contents, forms, tiling patterns, a drawn font's glyphs):
// what their text shows is no metadata.
function drawingStreams(context) {
  const { PDFName, PDFDict, PDFArray, PDFRef, PDFRawStream } = PDFLib;
  const found = new Set();
  const add = (v) => {
    const target = v instanceof PDFRef ? context.lookup(v) : v;
    if (target instanceof PDFArray) target.asArray().forEach(add);
    else if (v instanceof PDFRef) found.add(v.tag);
  };
  for (const [ref, obj] of context.enumerateIndirectObjects()) {
    const dict = obj instanceof PDFRawStream ? obj.dict : obj;
    if (!(dict instanceof PDFDict)) continue;
    if (dict.get(PDFName.of("Type")) === PDFName.of("Page")) add(dict.get(PDFName.of("Contents")));
    const procs = dict.lookup(PDFName.of("CharProcs"));
    if (procs instanceof PDFDict) procs.values().forEach(add);
    if (obj instanceof PDFRawStream && (dict.get(PDFName.of("Subtype")) === PDFName.of("Form") || dict.has(PDFName.of("PatternType")))) found.add(ref.tag);
  }
  return found;
}

// The input's metadata strings, read with pdf-lib apart from the cleaner: the trailer's
// information values, the text inside every XMP packet of a stream that is no drawing, and the
// text of every JPEG metadata segment.
async function metadataStrings(bytes) {
  let doc;
  try {
    doc = await PDFLib.PDFDocument.load(bytes, { updateMetadata: false, ignoreEncryption: true, throwOnInvalidObject: true });
  } catch {
    return [];
  }
  const { context } = doc;
  const found = [];
  const info = context.trailerInfo.Info && context.lookup(context.trailerInfo.Info);
  if (info instanceof PDFLib.PDFDict) {
    for (const [, v] of info.entries()) {
      const value = context.lookup(v);
      if (value instanceof PDFLib.PDFString || value instanceof PDFLib.PDFHexString) found.push(value.decodeText().trim());
    }
  }
  const drawing = drawingStreams(context);
  for (const [ref, obj] of context.enumerateIndirectObjects()) {
    if (!(obj instanceof PDFLib.PDFRawStream) || drawing.has(ref.tag)) continue;
    let text = Buffer.from(obj.contents).toString("latin1");
    try {
      // A picture's deflated pixels are not read as text.
      if (obj.dict.lookup(PDFLib.PDFName.of("Subtype")) !== PDFLib.PDFName.of("Image")) text += inflateSync(obj.contents, { maxOutputLength: 1 << 22 }).toString("latin1");
    } catch {
      /* not deflated */
    }
    for (const packet of xmpPackets(text)) for (const [, t] of packet.matchAll(/>([^<>]+)</g)) found.push(t.trim());
    const { segments } = jpegSegments(obj.contents);
    for (let i = 0; i < segments.length; i += 3) {
      const [marker, start, end] = segments.slice(i, i + 3);
      if (isMetadataSegment(obj.contents, marker, start)) found.push(...runs(Buffer.from(obj.contents.subarray(start + 4, end)).toString("latin1")));
    }
  }
  return [...new Set(found.filter(worthy))];
}

async function checkFile(bytes) {
  const got = await cleanedPdf((b) => cleanPdf(PDFLib, b, F.reopen), bytes.slice());
  if (!got.metaState.ok) {
    if (!Buffer.from(got.bytes).equals(Buffer.from(bytes))) fail("a refused file's bytes changed");
    const sent = await uploadAttachment({ ...got, mimeType: "application/pdf", name: "f.pdf" }).then(
      () => "uploaded",
      (e) => e.message
    );
    if (sent !== META_REFUSED) fail(`a refused file was not turned away by the upload: ${sent}`);
    return;
  }
  // A string the input also holds outside its metadata may stay; one held only there may not.
  // The information keys the cleaner writes (blank) are the cleaned file's own.
  const before = pdfText(bytes);
  const after = pdfText(got.bytes);
  const once = (s) => count(before, s.toLowerCase()) + count(before, utf16Hex(s)) === 1;
  const ownKeys = (s) => /^(?:\/(?:Title|Author|Subject|Producer|Creator|Keywords|CreationDate|ModDate)\s*)+$/.test(s);
  for (const s of (await metadataStrings(bytes)).filter((s) => once(s) && !ownKeys(s))) {
    if (after.includes(s.toLowerCase()) || after.includes(utf16Hex(s))) fail(`metadata left in the cleaned file: ${JSON.stringify(s)}`);
  }
}

// A well-formed file around the input: the input as a page's JPEG picture (plain, deflated and
// ASCII-hex coded on top), as a JPEG 2000 picture, as an inline picture of the page's drawing,
// as a stream under a key of its own (plain and deflated), as an attached file, and as its
// author. Most raw mutations break the file's syntax, so these reach the cleaner's readers.
async function wrapped(bytes) {
  const doc = await F.textDoc("Wrapped notes");
  const { context } = doc;
  const image = (Filter, contents) =>
    context.register(PDFLib.PDFRawStream.of(context.obj({ Type: "XObject", Subtype: "Image", Width: 1, Height: 1, ColorSpace: "DeviceGray", BitsPerComponent: 8, Filter }), contents));
  const page = doc.getPage(0).node;
  page.Resources().set(
    PDFLib.PDFName.of("XObject"),
    context.obj({
      Im0: image("DCTDecode", bytes),
      Im1: image(["FlateDecode", "DCTDecode"], deflateSync(bytes)),
      Im2: image(["AHx", "DCT"], C.asciiHex(bytes)),
      Im3: image("JPXDecode", bytes),
    })
  );
  const inline = Buffer.concat([Buffer.from("q BI /W 1 /H 1 /CS /G /BPC 8 /F /DCT ID "), Buffer.from(bytes), Buffer.from("\nEI Q")]);
  page.set(PDFLib.PDFName.of("Contents"), context.obj([page.get(PDFLib.PDFName.of("Contents")), context.register(context.flateStream(inline))]));
  await doc.attach(bytes, "input.bin", { mimeType: "application/octet-stream" });
  page.set(PDFLib.PDFName.of("Extra"), context.register(context.stream(bytes)));
  doc.catalog.set(PDFLib.PDFName.of("Zipped"), context.register(context.flateStream(bytes)));
  doc.setAuthor(Buffer.from(bytes.subarray(0, 64)).toString("latin1"));
  return new Uint8Array(await doc.save({ useObjectStreams: false }));
}

export async function checkPdfClean(input) {
  const bytes = bytesOf(input);
  await checkFile(bytes);
  await checkFile(await wrapped(bytes));
}

const CONTEXT = PDFLib.PDFContext.create();

// The linear readers of the cleaner's own: the JPEG segment walker, the JPEG 2000 box walker,
// the PNG chunk walker, the XMP search, the inline-picture finder and the stream decoders.
export function readPdfParts(input) {
  const bytes = bytesOf(input);
  for (const at of [0, Math.max(0, bytes.indexOf(0xd8) - 1)]) {
    stripJpeg(bytes.subarray(at));
    jpegMetadata(bytes.subarray(at));
  }
  stripJp2(bytes);
  jp2Metadata(bytes);
  stripPng(bytes);
  pngMetadata(bytes);
  xmpSearch().push(bytes);
  inlinePictures(PDFLib, CONTEXT, bytes);
  const budget = { left: 64 * 1048576 };
  asciiHex(bytes);
  ascii85(bytes);
  runLength(bytes, budget);
  lzw(bytes, 1, budget);
  unpredict(bytes, { Predictor: 12, Columns: 7, Colors: 1, BitsPerComponent: 8 });
}

const latin1 = (bytes) => Buffer.from(bytes).toString("latin1");

export async function pdfSeeds() {
  const { jpeg } = F.photo();
  const files = [
    F.photoPdf(jpeg),
    F.photoPdf(jpeg, { deflated: true }),
    F.nestedXmpPdf(),
    F.sharedInfoPdf(),
    F.renamedXmpPdf(),
    F.brokenInfoPdf(),
    F.encryptedPdf(),
    F.textDoc("Plain notes", { author: "Seed Author Dahl" }).then((d) => d.save({ useObjectStreams: false })),
    C.pictureUnder(jpeg, ["A85"], C.ascii85),
    C.inlinePicture(jpeg, ["AHx"], C.asciiHex),
    C.streamUnder(F.xmpPacket("Seed Author Lzw"), ["LZWDecode"], C.lzw),
    C.attachedPdf(jpeg, "photo.jpg", "image/jpeg"),
    C.quotingXmpPdf(),
    ...["lo-comments", "img2pdf-jp2", "qpdf-att-odt"].map((name) => readFileSync(new URL(`../../tests/e2e/fixtures/producers/${name}.pdf`, import.meta.url))),
  ];
  return (await Promise.all(files)).map(latin1);
}

export const PDF_TOKENS = [
  "/Metadata ", "/Type /Metadata ", "/Subtype /XML ", "/Info ", "/Author ", "/Title ", "/Producer ", "/PieceInfo ", "/Type ", "/Parent ",
  "(Token Author Ruiz) ", "<FEFF0041> ", "<< ", ">> ", "[ ", "] ", " 0 R ", "1 0 R", "9 0 obj\n", "endobj\n", "stream\n", "\nendstream\n",
  "/Filter /DCTDecode ", "/Filter /FlateDecode ", "/Filter [/FlateDecode /DCTDecode] ", "/Length 0 ", "/Encrypt ", "trailer\n", "xref\n",
  "\xff\xd8", "\xff\xd9", "\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00", "\xff\xe1\x00\x16Exif\x00\x00Token Camera", "\xff\xfe\x00\x0aToken!!",
  "\xff\xed\x00\x0cPhotoshop", "\xff\xe2\x00\x10ICC_PROFILE\x00\x01", "\xff\x00", "\xff\xff", "\xff",
  "/DCT ", "/AHx ", "/A85 ", "/Fl ", "/LZW ", "/RL ", "/JPXDecode ", "/Filter [/AHx /DCT] ", "/DecodeParms << /Predictor 12 /Columns 4 >> ",
  "BI ", " ID ", "\nEI ", "/F /DCT ", "/EF << /F 9 0 R >> ", "/Type /EmbeddedFile ", "/PTEX.InfoDict ", "/Annots [9 0 R] ", "/Subtype /Text ",
  "/T (Token Commenter) ", "\0\0\0\x0cjP  \r\n\x87\n", "\0\0\0\x10uuid", "\0\0\0\x08jp2c", "\xff\x4f\xff\x51", "\xff\x64\0\x06ab",
  "PK\x03\x04", "\x89PNG\r\n\x1a\n", "\0\0\0\x04tEXt", "~>", ">",
  "<?xpacket begin=\"\"?>", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">", "<dc:creator>Token Xmp Sole</dc:creator>", "</x:xmpmeta>", "<?xpacket end=\"w\"?>",
  " ", "\n", "\r\n", "%", "(", ")", "\\", "/", "0", "9",
];
