// Small PDF files for the metadata cleaner's tests, fuzzer and benchmark, each holding metadata
// in one of the places a cleaner can miss, built with pdf-lib; and pdf.js reading a file back as
// the page does. Node only.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { deflateSync } from "node:zlib";
import * as PDFLib from "pdf-lib";

globalThis.DOMMatrix ??= class DOMMatrix {}; // pdf.js wants it at load; nothing is drawn here
export const pdfjs = await import("pdfjs-dist/legacy/build/pdf.mjs");

// The page count pdf.js sees, every page looked up, as the page's own reading back does.
export async function reopen(bytes) {
  const doc = await pdfjs.getDocument({ data: new Uint8Array(bytes), isEvalSupported: false, stopAtErrors: false, verbosity: 0 }).promise;
  try {
    for (let i = 1; i <= doc.numPages; i++) await doc.getPage(i);
    return doc.numPages;
  } finally {
    await doc.destroy();
  }
}

const { PDFDocument, PDFName, PDFHexString, PDFString, PDFNumber, PDFRawStream, StandardFonts } = PDFLib;

export const xmpPacket = (who) =>
  `<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">` +
  `<rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:creator>${who}</dc:creator></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>`;

// A page of text, optionally with document information naming `author`.
export async function textDoc(text, { author } = {}) {
  const doc = await PDFDocument.create({ updateMetadata: false });
  const font = await doc.embedFont(StandardFonts.Helvetica);
  doc.addPage([300, 200]).drawText(text, { x: 20, y: 150, size: 14, font });
  if (author) {
    doc.setAuthor(author);
    doc.setTitle("Salary review 2026");
    doc.setProducer("Office Suite 9");
  }
  return doc;
}

const save = (doc) => doc.save({ useObjectStreams: false });
const xmpStream = (doc, who, dict = { Type: "Metadata", Subtype: "XML" }) => doc.context.register(doc.context.stream(xmpPacket(who), dict));

// One JPEG segment: marker and payload.
export function segment(marker, payload) {
  const body = Buffer.from(payload, "latin1");
  return Buffer.concat([Buffer.from([0xff, marker, (body.length + 2) >> 8, (body.length + 2) & 255]), body]);
}

// A small JPEG (the intake's sideways photo without its EXIF block) with metadata segments put
// among the segments a decoder needs: {jpeg, clean}, clean being what must remain. `extra` (more
// segments) is in both.
export function photo({ extra = Buffer.alloc(0), exifPad = 0 } = {}) {
  const rotated = readFileSync(new URL("../../tests/e2e/fixtures/rotated.jpg", import.meta.url));
  const exifLength = rotated.readUInt16BE(4);
  const bare = rotated.subarray(4 + exifLength); // starts with its APP0 JFIF segment
  const app0 = bare.subarray(0, 2 + bare.readUInt16BE(2));
  const rest = bare.subarray(app0.length);
  const exif = segment(0xe1, "Exif\0\0MM\0*\0\0\0\x08SpyCam 3000 GPS 52.5200 N" + "\0".repeat(exifPad));
  const xmp = segment(0xe1, "http://ns.adobe.com/xap/1.0/\0" + xmpPacket("Photo Author Novak"));
  const iptc = segment(0xed, "Photoshop 3.0\x008BIM\x04\x04\0\0\0\0\0\x10\x1c\x02\x50\0\x0cIPTC Byline Weber");
  const comment = segment(0xfe, "Comment: shot at Lake Cottage");
  const icc = segment(0xe2, "ICC_PROFILE\0\x01\x01fake-profile");
  const adobe = segment(0xee, "Adobe\0\x64\0\0\0\0\x01");
  const soi = Buffer.from([0xff, 0xd8]);
  return {
    jpeg: Buffer.concat([soi, app0, exif, icc, xmp, iptc, adobe, extra, comment, rest]),
    clean: Buffer.concat([soi, app0, icc, adobe, extra, rest]),
  };
}
export const PHOTO_METADATA = ["SpyCam 3000", "Photo Author Novak", "IPTC Byline Weber", "Lake Cottage", "Exif\0\0", "Photoshop 3.0"];

// A page with one photo drawn, embedded as it is (DCTDecode), or deflated on top.
export async function photoPdf(jpeg, { deflated = false } = {}) {
  const doc = await textDoc("Holiday notes");
  const img = await doc.embedJpg(new Uint8Array(jpeg));
  doc.getPage(0).drawImage(img, { x: 150, y: 20, width: 60, height: 90 });
  if (deflated) {
    await doc.flush();
    const { dict } = doc.context.lookup(img.ref);
    dict.set(PDFName.of("Filter"), doc.context.obj(["FlateDecode", "DCTDecode"]));
    doc.context.assign(img.ref, PDFRawStream.of(dict, deflateSync(jpeg)));
  }
  return save(doc);
}

// XMP hung from direct dictionaries inside a page's direct resources, and from a direct
// dictionary inside an array.
export async function nestedXmpPdf() {
  const doc = await textDoc("Nested notes");
  const { context } = doc;
  const page = doc.getPage(0).node;
  page.Resources().set(PDFName.of("Properties"), context.obj({ MC0: { Metadata: xmpStream(doc, "Nested Author Lind") } }));
  page.set(PDFName.of("PieceList"), context.obj([{ Metadata: xmpStream(doc, "Array Author Berg") }]));
  return save(doc);
}
export const NESTED_METADATA = ["Nested Author Lind", "Array Author Berg"];

// The information dictionary referred to from the catalog's page-piece data too.
export async function sharedInfoPdf() {
  const doc = await textDoc("Shared notes", { author: "Shared Author Moss" });
  const { context } = doc;
  const info = context.lookup(context.trailerInfo.Info);
  info.set(PDFName.of("Company"), PDFHexString.fromText("Moss Holdings Ltd"));
  doc.catalog.set(PDFName.of("PieceInfo"), context.obj({ Corvl: { LastModified: PDFString.of("D:20260301"), Private: context.trailerInfo.Info } }));
  return save(doc);
}
export const SHARED_METADATA = ["Shared Author Moss", "Moss Holdings Ltd", "Office Suite 9"];

// XMP under other keys than Metadata: named as XMP, and only by its text (deflated, too, with
// or without its filter).
export async function renamedXmpPdf() {
  const doc = await textDoc("Renamed notes");
  const { context } = doc;
  doc.catalog.set(PDFName.of("Packet"), xmpStream(doc, "Named Author Quist"));
  doc.getPage(0).node.set(PDFName.of("PrivateData"), xmpStream(doc, "Plain Author Ekdahl", {}));
  doc.catalog.set(PDFName.of("Zipped"), context.register(context.flateStream(xmpPacket("Zipped Author Holm"))));
  // Deflated without a filter that says so.
  doc.catalog.set(PDFName.of("Unmarked"), context.register(context.stream(deflateSync(xmpPacket("Unmarked Author Roth")))));
  return save(doc);
}
export const RENAMED_METADATA = ["Named Author Quist", "Plain Author Ekdahl", "Zipped Author Holm", "Unmarked Author Roth"];

// A file whose document information, still referred to from its catalog, is broken: pdf-lib
// reads it only by skipping that object, and would write its bytes out as they are.
export async function brokenInfoPdf() {
  const doc = await textDoc("Broken notes", { author: "Broken Author Falk" });
  const { context } = doc;
  doc.catalog.set(PDFName.of("PieceInfo"), context.obj({ Corvl: { Private: context.trailerInfo.Info } }));
  const bytes = Buffer.from(await save(doc));
  const at = bytes.indexOf("/Author");
  return Buffer.concat([bytes.subarray(0, at), Buffer.from("] "), bytes.subarray(at)]);
}
export const BROKEN_METADATA = ["Broken Author Falk", "Salary review 2026"];

// RC4 for the standard security handler's revision 2.
function rc4(key, data) {
  const s = Array.from({ length: 256 }, (_, i) => i);
  for (let i = 0, j = 0; i < 256; i++) {
    j = (j + s[i] + key[i % key.length]) & 255;
    [s[i], s[j]] = [s[j], s[i]];
  }
  const out = Buffer.alloc(data.length);
  for (let k = 0, i = 0, j = 0; k < data.length; k++) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    [s[i], s[j]] = [s[j], s[i]];
    out[k] = data[k] ^ s[(s[i] + s[j]) & 255];
  }
  return out;
}
const md5 = (...parts) => createHash("md5").update(Buffer.concat(parts)).digest();
const PAD = Buffer.from("28bf4e5e4e758a4164004e56fffa01082e2e00b6d0683e802f0ca9fe6453697a", "hex");

// A file encrypted with the empty user password (40-bit RC4): it opens without asking, so the
// intake takes it. Its strings and streams are encrypted, its information names an author.
export async function encryptedPdf({ jpeg } = {}) {
  const plain = await textDoc("Open secret notes", { author: "Locked Author Stahl" });
  if (jpeg) plain.getPage(0).drawImage(await plain.embedJpg(new Uint8Array(jpeg)), { x: 150, y: 20, width: 60, height: 90 });
  const doc = await PDFDocument.load(await save(plain), { updateMetadata: false });
  const id = Buffer.from("00112233445566778899aabbccddeeff", "hex");
  const owner = md5(Buffer.from("owner".padEnd(32, "\0"), "latin1")).subarray(0, 5);
  const O = rc4(owner, PAD);
  const key = md5(PAD, O, Buffer.from([0xfc, 0xff, 0xff, 0xff]), id).subarray(0, 5);
  const { context } = doc;
  const objectKey = (ref) =>
    md5(key, Buffer.from([ref.objectNumber & 255, (ref.objectNumber >> 8) & 255, ref.objectNumber >> 16, 0, 0])).subarray(0, 10);
  const hex = (bytes) => PDFHexString.of(Buffer.from(bytes).toString("hex"));
  const encryptStrings = (dict, k) => {
    for (const [name, v] of dict.entries()) {
      if (v instanceof PDFString || v instanceof PDFHexString) dict.set(name, hex(rc4(k, v.asBytes())));
    }
  };
  for (const [ref, obj] of context.enumerateIndirectObjects()) {
    const k = objectKey(ref);
    if (obj instanceof PDFRawStream) context.assign(ref, PDFRawStream.of(obj.dict, rc4(k, obj.contents)));
    else if (obj instanceof PDFLib.PDFDict) encryptStrings(obj, k);
  }
  const enc = context.obj({ Filter: "Standard", V: 1, R: 2, O: hex(O), U: hex(rc4(key, PAD)), P: PDFNumber.of(-4) });
  context.trailerInfo.Encrypt = context.register(enc);
  context.trailerInfo.ID = context.obj([hex(id), hex(id)]);
  return save(doc);
}
export const ENCRYPTED_TEXT = "Open secret notes";
