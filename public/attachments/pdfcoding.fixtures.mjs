// PDF files whose metadata hides behind the codings the format allows: every filter under its
// full and abbreviated name, pictures written into a page's drawing, JPEG 2000 boxes, attached
// files; the encoders are written here, apart from the cleaner's decoders. And the readings of
// a file as pdf.js gives them to a viewer: pages' text, drawing and decoded pixels. Node only.
import { fileURLToPath } from "node:url";
import { deflateSync, inflateRawSync } from "node:zlib";
import assert from "node:assert/strict";
import * as PDFLib from "pdf-lib";

import { pdfjs, textDoc } from "./pdfmeta.fixtures.mjs";
import { pdfTraces } from "../../tests/e2e/pdf-traces.mjs";

const { PDFName, PDFRawStream } = PDFLib;

export function asciiHex(bytes) {
  return Buffer.from(`${Buffer.from(bytes).toString("hex").replace(/(.{64})/g, "$1\n")}>`, "latin1");
}

export function ascii85(bytes) {
  let out = "";
  for (let at = 0; at < bytes.length; at += 4) {
    const group = [0, 1, 2, 3].map((i) => bytes[at + i] ?? 0);
    const n = Math.min(4, bytes.length - at);
    let v = ((group[0] << 24) | (group[1] << 16) | (group[2] << 8) | group[3]) >>> 0;
    if (v === 0 && n === 4) {
      out += "z";
      continue;
    }
    const digits = [];
    for (let i = 0; i < 5; i++) {
      digits.unshift(String.fromCharCode(33 + (v % 85)));
      v = Math.floor(v / 85);
    }
    out += digits.slice(0, n + 1).join("");
  }
  return Buffer.from(`${out}~>`, "latin1");
}

export function runLength(bytes) {
  const parts = [];
  for (let at = 0; at < bytes.length; ) {
    let run = 1;
    while (run < 128 && at + run < bytes.length && bytes[at + run] === bytes[at]) run++;
    if (run > 1) {
      parts.push(Buffer.from([257 - run, bytes[at]]));
      at += run;
    } else {
      const piece = bytes.subarray(at, Math.min(bytes.length, at + 128));
      parts.push(Buffer.from([piece.length - 1]), Buffer.from(piece));
      at += piece.length;
    }
  }
  parts.push(Buffer.from([128]));
  return Buffer.concat(parts);
}

// LZW as PDF writes it: codes from 9 to 12 bits, a clear code first, early change.
export function lzw(bytes) {
  const out = [];
  let acc = 0;
  let bits = 0;
  let width = 9;
  const put = (code) => {
    acc = (acc << width) | code;
    bits += width;
    while (bits >= 8) {
      out.push((acc >>> (bits - 8)) & 255);
      bits -= 8;
    }
    acc &= (1 << bits) - 1;
  };
  let table = new Map();
  let next = 258;
  put(256);
  let current = "";
  for (const b of bytes) {
    const grown = current + String.fromCharCode(b);
    if (current === "" || table.has(grown)) {
      current = grown;
      continue;
    }
    put(current.length === 1 ? current.charCodeAt(0) : table.get(current));
    table.set(grown, next++);
    // The reader adds each entry one code later, and widens one code early.
    if (next >= 1 << width && width < 12) width++;
    if (next >= 4094) {
      put(256);
      table = new Map();
      next = 258;
      width = 9;
    }
    current = String.fromCharCode(b);
  }
  if (current !== "") put(current.length === 1 ? current.charCodeAt(0) : table.get(current));
  put(257);
  if (bits > 0) out.push((acc << (8 - bits)) & 255);
  return Buffer.from(out);
}

// PNG predictors (Up for every row) on rows of `columns` bytes, deflated.
export function flatePredicted(bytes, columns) {
  const rows = [];
  for (let at = 0; at < bytes.length; at += columns) {
    const row = Buffer.alloc(columns + 1);
    row[0] = 2;
    for (let i = 0; i < columns; i++) row[i + 1] = ((bytes[at + i] ?? 0) - (at >= columns ? bytes[at - columns + i] : 0)) & 255;
    rows.push(row);
  }
  return deflateSync(Buffer.concat(rows));
}

// Each coding under its names: [label, filter names outermost first, encode, DecodeParms].
export const CODINGS = [
  ["ASCII hex", ["ASCIIHexDecode"], asciiHex],
  ["ASCII hex, abbreviated", ["AHx"], asciiHex],
  ["ASCII85", ["ASCII85Decode"], ascii85],
  ["ASCII85, abbreviated", ["A85"], ascii85],
  ["LZW", ["LZWDecode"], lzw],
  ["run length, abbreviated", ["RL"], runLength],
  ["deflate, abbreviated", ["Fl"], (b) => deflateSync(b)],
  ["deflate over ASCII85", ["A85", "Fl"], (b) => ascii85(deflateSync(b))],
];

// A page drawing one picture stream: the JPEG under the given filters, the JPEG coding last.
export async function pictureUnder(file, filters, encode, { abbreviated = filters.some((f) => !f.endsWith("Decode")) } = {}) {
  const doc = await textDoc("Coded photo");
  const { context } = doc;
  const last = abbreviated ? "DCT" : "DCTDecode";
  const dict = context.obj({ Type: "XObject", Subtype: "Image", Width: 1, Height: 1, BitsPerComponent: 8, ColorSpace: "DeviceRGB" });
  dict.set(PDFName.of("Filter"), context.obj([...filters, last]));
  const picture = context.register(PDFRawStream.of(dict, new Uint8Array(encode(file))));
  const page = doc.getPage(0);
  page.node.Resources().set(PDFName.of("XObject"), context.obj({ Im0: picture }));
  page.node.set(PDFName.of("Contents"), context.register(context.stream("q 60 0 0 90 150 20 cm /Im0 Do Q")));
  return save(doc, picture, file);
}

// Width and height must be the picture's own for pdf.js to draw it.
async function save(doc, ref, file) {
  const size = jpegSize(file);
  if (size) {
    const dict = doc.context.lookup(ref).dict;
    dict.set(PDFName.of("Width"), PDFLib.PDFNumber.of(size.width));
    dict.set(PDFName.of("Height"), PDFLib.PDFNumber.of(size.height));
  }
  return doc.save({ useObjectStreams: false });
}

export function jpegSize(jpeg) {
  for (let at = 2; at + 9 < jpeg.length; ) {
    const marker = jpeg[at + 1];
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return { height: (jpeg[at + 5] << 8) | jpeg[at + 6], width: (jpeg[at + 7] << 8) | jpeg[at + 8] };
    }
    at += 2 + ((jpeg[at + 2] << 8) | jpeg[at + 3]);
  }
  return null;
}

// A page that draws the JPEG as an inline picture, under the given filters.
export async function inlinePicture(jpeg, filters, encode) {
  const doc = await textDoc("Inline photo");
  const { width, height } = jpegSize(jpeg);
  const names = filters.length ? `[${filters.map((f) => `/${f}`).join(" ")} /DCT]` : "/DCT";
  const head = Buffer.from(`q 60 0 0 90 150 20 cm BI /W ${width} /H ${height} /CS /RGB /BPC 8 /F ${names} ID `, "latin1");
  const contents = Buffer.concat([head, encode(jpeg), Buffer.from("\nEI Q", "latin1")]);
  const page = doc.getPage(0);
  const old = page.node.Contents();
  const { context } = doc;
  const drawn = context.register(context.flateStream(contents));
  page.node.set(PDFName.of("Contents"), context.obj([...(old ? [page.node.get(PDFName.of("Contents"))] : []), drawn]));
  return doc.save({ useObjectStreams: false });
}

// A stream under a key of the catalog, holding `bytes` under the given filters.
export async function streamUnder(bytes, filters, encode, parms) {
  const doc = await textDoc("Coded notes");
  const { context } = doc;
  const dict = context.obj({});
  dict.set(PDFName.of("Filter"), context.obj(filters));
  if (parms) dict.set(PDFName.of("DecodeParms"), context.obj(parms));
  doc.catalog.set(PDFName.of("Extra"), context.register(PDFRawStream.of(dict, new Uint8Array(encode(Buffer.from(bytes, "latin1"))))));
  return doc.save({ useObjectStreams: false });
}

// A page whose text quotes the marks of an XMP packet, as a literal string of its drawing.
export async function quotingXmpPdf() {
  const doc = await PDFLib.PDFDocument.create({ updateMetadata: false });
  const font = await doc.embedFont(PDFLib.StandardFonts.Helvetica);
  const page = doc.addPage([400, 200]);
  const key = page.node.newFontDictionary("Helv", font.ref);
  const drawing = `BT /${key.decodeText()} 12 Tf 20 150 Td (Packets begin with <?xpacket and name adobe:ns:meta/) Tj ET`;
  page.node.set(PDFName.of("Contents"), doc.context.register(doc.context.flateStream(drawing)));
  return doc.save({ useObjectStreams: false });
}

// A file with one attached file of the given bytes.
export async function attachedPdf(bytes, name, mimeType) {
  const doc = await textDoc("Attached notes");
  await doc.attach(new Uint8Array(bytes), name, { mimeType, creationDate: new Date(Date.UTC(2021, 2, 4)), modificationDate: new Date(Date.UTC(2021, 2, 5)) });
  return doc.save({ useObjectStreams: false });
}

// pdf.js's own JPEG 2000 decoder is a WebAssembly module beside it.
const wasmUrl = fileURLToPath(new URL("../../node_modules/pdfjs-dist/wasm/", import.meta.url));
const open = (bytes) =>
  pdfjs.getDocument({ data: new Uint8Array(bytes), isEvalSupported: false, verbosity: 0, isOffscreenCanvasSupported: false, isImageDecoderSupported: false, wasmUrl }).promise;

// What a viewer shows of every page: its text, its drawing operators, and the decoded pixels of
// every picture it draws (stream and inline ones).
export async function rendering(bytes) {
  const doc = await open(bytes);
  try {
    const pages = [];
    for (let n = 1; n <= doc.numPages; n++) {
      const page = await doc.getPage(n);
      const text = (await page.getTextContent()).items.map((i) => i.str).join("");
      const ops = await page.getOperatorList();
      const pixels = [];
      for (let i = 0; i < ops.fnArray.length; i++) {
        if (ops.fnArray[i] === pdfjs.OPS.paintImageXObject) {
          const name = ops.argsArray[i][0];
          const objs = name.startsWith("g_") ? doc.commonObjs : page.objs;
          const img = await new Promise((resolve) => objs.get(name, resolve));
          assert.ok(img && img.data, `pdf.js decodes the picture ${name}`);
          pixels.push(Buffer.from(img.data).toString("base64"));
        } else if (ops.fnArray[i] === pdfjs.OPS.paintInlineImageXObject) pixels.push(Buffer.from(ops.argsArray[i][0].data).toString("base64"));
      }
      pages.push({ text, ops: ops.fnArray.join(","), pixels });
    }
    return pages;
  } finally {
    await doc.destroy();
  }
}

export { open as openForViewing };

const FULL = { AHx: "ASCIIHexDecode", A85: "ASCII85Decode", LZW: "LZWDecode", Fl: "FlateDecode", RL: "RunLengthDecode", DCT: "DCTDecode" };
const CODED_PICTURES = ["DCTDecode", "JPXDecode", "JBIG2Decode", "CCITTFaxDecode"];

// Every stream's bytes under its filters up to a picture coding, decoded by pdf-lib's own
// decoders, and the ASCII-coded data of inline pictures in them: the text a reader finds.
export async function decodedText(bytes) {
  const doc = await PDFLib.PDFDocument.load(bytes, { updateMetadata: false, ignoreEncryption: true });
  const { context } = doc;
  const texts = [];
  for (const [, obj] of context.enumerateIndirectObjects()) {
    if (!(obj instanceof PDFRawStream)) continue;
    const f = obj.dict.lookup(PDFName.of("Filter"));
    const names = (f instanceof PDFLib.PDFArray ? f.asArray() : f ? [f] : []).map((n) => FULL[n.decodeText()] ?? n.decodeText());
    const cut = names.findIndex((n) => CODED_PICTURES.includes(n));
    const prefix = cut < 0 ? names : names.slice(0, cut);
    let text;
    try {
      const plain = PDFRawStream.of(context.obj(prefix.length ? { Filter: prefix } : {}), obj.contents);
      text = Buffer.from(PDFLib.decodePDFRawStream(plain).decode()).toString("latin1");
    } catch {
      continue;
    }
    texts.push(text);
    for (const [, hex] of text.matchAll(/ID\s([0-9a-fA-F\s]{64,})>/g)) texts.push(Buffer.from(hex.replace(/\s/g, ""), "hex").toString("latin1"));
    for (const [, a85] of text.matchAll(/ID\s([!-u\sz]{40,}~>)/g)) {
      const coded = PDFRawStream.of(context.obj({ Filter: "ASCII85Decode" }), new Uint8Array(Buffer.from(a85, "latin1")));
      texts.push(Buffer.from(PDFLib.decodePDFRawStream(coded).decode()).toString("latin1"));
    }
  }
  return texts.join("\n");
}

// The needles a reader finds in the file: in its bytes, its deflated streams, or decoded.
export async function tracesDecoded(bytes, needles) {
  const all = (await decodedText(bytes)).toLowerCase();
  const plain = new Set(pdfTraces(bytes, needles));
  return needles.filter((n) => plain.has(n) || all.includes(n.toLowerCase()));
}

// The entries of a zip archive, inflated.
export function zipEntries(bytes) {
  const out = [];
  for (let at = bytes.indexOf("PK\x03\x04"); at >= 0 && at + 30 <= bytes.length; at = bytes.indexOf("PK\x03\x04", at + 4)) {
    const method = bytes.readUInt16LE(at + 8);
    const size = bytes.readUInt32LE(at + 18);
    const start = at + 30 + bytes.readUInt16LE(at + 26) + bytes.readUInt16LE(at + 28);
    const data = bytes.subarray(start, start + size);
    try {
      out.push(method === 8 ? inflateRawSync(data) : data);
    } catch {
      /* not an entry */
    }
  }
  return out;
}
