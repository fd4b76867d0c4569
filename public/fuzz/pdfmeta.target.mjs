// The PDF metadata cleaner as a fuzz target. An input is a file's bytes, one character each; it
// is cleaned as it is and as the contents of a well-formed file.
// Property: when the cleaner gives bytes back, no metadata string of the input (document
// information, an XMP packet's text, a picture's metadata segment) is in them, plain, as UTF-16
// hex or inside a deflated stream; when it refuses, the intake keeps the file's own bytes marked
// as not cleaned and the upload turns it away before anything is sent.
import { deflateSync, inflateSync } from "node:zlib";
import * as PDFLib from "pdf-lib";

import { cleanPdf, cleanedPdf } from "../attachments/pdfmeta.js";
import { isMetadataSegment, jpegSegments, stripJpeg, jpegMetadata } from "../attachments/jpegmeta.js";
import { xmpSearch, XMP_MARKS } from "../attachments/pdfstreams.js";
import { uploadAttachment, META_REFUSED } from "../attachments/upload.js";
import * as F from "../attachments/pdfmeta.fixtures.mjs";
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

// The input's metadata strings, read with pdf-lib apart from the cleaner: the trailer's
// information values, the text inside every XMP packet of a stream, and the text of every JPEG
// metadata segment.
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
  for (const [, obj] of context.enumerateIndirectObjects()) {
    if (!(obj instanceof PDFLib.PDFRawStream)) continue;
    let text = Buffer.from(obj.contents).toString("latin1");
    try {
      // A picture's deflated pixels are not read as text.
      if (obj.dict.lookup(PDFLib.PDFName.of("Subtype")) !== PDFLib.PDFName.of("Image")) text += inflateSync(obj.contents, { maxOutputLength: 1 << 22 }).toString("latin1");
    } catch {
      /* not deflated */
    }
    if (XMP_MARKS.some((m) => text.includes(m))) for (const [, t] of text.matchAll(/>([^<>]+)</g)) found.push(t.trim());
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

// A well-formed file around the input: the input as a page's JPEG picture (plain and deflated
// on top), as a stream under a key of its own (plain and deflated), and as its author. Most raw
// mutations break the file's syntax, so these reach the cleaner's stream readers.
async function wrapped(bytes) {
  const doc = await F.textDoc("Wrapped notes");
  const { context } = doc;
  const image = (Filter, contents) =>
    context.register(PDFLib.PDFRawStream.of(context.obj({ Type: "XObject", Subtype: "Image", Width: 1, Height: 1, ColorSpace: "DeviceGray", BitsPerComponent: 8, Filter }), contents));
  const page = doc.getPage(0).node;
  page.Resources().set(PDFLib.PDFName.of("XObject"), context.obj({ Im0: image("DCTDecode", bytes), Im1: image(["FlateDecode", "DCTDecode"], deflateSync(bytes)) }));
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

// The linear readers of the cleaner's own: the JPEG segment walker and the XMP search.
export function readPdfParts(input) {
  const bytes = bytesOf(input);
  for (const at of [0, Math.max(0, bytes.indexOf(0xd8) - 1)]) {
    stripJpeg(bytes.subarray(at));
    jpegMetadata(bytes.subarray(at));
  }
  xmpSearch().push(bytes);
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
  ];
  return (await Promise.all(files)).map(latin1);
}

export const PDF_TOKENS = [
  "/Metadata ", "/Type /Metadata ", "/Subtype /XML ", "/Info ", "/Author ", "/Title ", "/Producer ", "/PieceInfo ", "/Type ", "/Parent ",
  "(Token Author Ruiz) ", "<FEFF0041> ", "<< ", ">> ", "[ ", "] ", " 0 R ", "1 0 R", "9 0 obj\n", "endobj\n", "stream\n", "\nendstream\n",
  "/Filter /DCTDecode ", "/Filter /FlateDecode ", "/Filter [/FlateDecode /DCTDecode] ", "/Length 0 ", "/Encrypt ", "trailer\n", "xref\n",
  "\xff\xd8", "\xff\xd9", "\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00", "\xff\xe1\x00\x16Exif\x00\x00Token Camera", "\xff\xfe\x00\x0aToken!!",
  "\xff\xed\x00\x0cPhotoshop", "\xff\xe2\x00\x10ICC_PROFILE\x00\x01", "\xff\x00", "\xff\xff", "\xff",
  "<?xpacket begin=\"\"?>", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">", "<dc:creator>Token Xmp Sole</dc:creator>", "</x:xmpmeta>", "<?xpacket end=\"w\"?>",
  " ", "\n", "\r\n", "%", "(", ")", "\\", "/", "0", "9",
];
