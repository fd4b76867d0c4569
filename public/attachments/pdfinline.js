// The pictures written into a page's drawing (BI … ID … EI) and the streams that hold drawing:
// pages' contents, forms, tiling patterns and the glyphs of drawn fonts. One pass over the bytes.
import { jpegSegments } from "./jpegmeta.js";
import { filterChain } from "./pdfstreams.js";

const SPACE = new Set([0x20, 0x0a, 0x0d, 0x09, 0x0c, 0x00]);
const DELIMITER = new Set([0x28, 0x29, 0x3c, 0x3e, 0x5b, 0x5d, 0x7b, 0x7d, 0x2f, 0x25]);
const regular = (b) => !SPACE.has(b) && !DELIMITER.has(b);
const E = 0x45;
const I = 0x49;

// Where the next token after `at` ends, and whether it is the regular token `word`.
function skipToken(bytes, at) {
  const n = bytes.length;
  const b = bytes[at];
  if (b === 0x25) {
    while (at < n && bytes[at] !== 0x0a && bytes[at] !== 0x0d) at++;
    return at;
  }
  if (b === 0x28) {
    let depth = 0;
    for (; at < n; at++) {
      if (bytes[at] === 0x5c) at++;
      else if (bytes[at] === 0x28) depth++;
      else if (bytes[at] === 0x29 && --depth === 0) return at + 1;
    }
    return n;
  }
  if (b === 0x3c && bytes[at + 1] !== 0x3c) {
    while (at < n && bytes[at] !== 0x3e) at++;
    return Math.min(n, at + 1);
  }
  if (b === 0x3c || b === 0x3e) return bytes[at + 1] === b ? at + 2 : at + 1;
  if (DELIMITER.has(b)) at++;
  while (at < n && regular(bytes[at])) at++;
  return at;
}

const isWord = (bytes, start, end, word) => end - start === 2 && bytes[start] === word.charCodeAt(0) && bytes[start + 1] === word.charCodeAt(1);

// The "EI" that ends a picture's data: after white space, before white space, a delimiter or the end.
function endMark(bytes, from) {
  for (let at = bytes.indexOf(E, from); at >= 0; at = bytes.indexOf(E, at + 1)) {
    if (bytes[at + 1] === I && at > 0 && SPACE.has(bytes[at - 1]) && (at + 2 >= bytes.length || !regular(bytes[at + 2]))) return at;
  }
  return -1;
}

// Where the picture's data ends at the latest by its own coding: a JPEG at its end of image, ASCII
// hex at ">", ASCII85 at "~>"; otherwise where it starts (the "EI" is searched from there).
function codedEnd(bytes, dataStart, chain) {
  const first = chain[0] && chain[0].name;
  if (chain.length === 1 && first === "DCTDecode") {
    const { ok, end } = jpegSegments(bytes.subarray(dataStart));
    return ok ? dataStart + end : bytes.length;
  }
  const mark = first === "ASCIIHexDecode" ? 0x3e : first === "ASCII85Decode" ? 0x7e : -1;
  if (mark < 0) return dataStart;
  const at = bytes.indexOf(mark, dataStart);
  return at < 0 ? bytes.length : at + (mark === 0x7e ? 2 : 1);
}

// Every inline picture of a content stream: {start, dictStart, dictEnd, dataStart, dataEnd, end,
// dict, chain}, `dict` its dictionary read by pdf-lib (null when it does not read).
export function inlinePictures(PDFLib, context, bytes) {
  const found = [];
  const n = bytes.length;
  let picture = null;
  for (let at = 0; at < n; ) {
    if (SPACE.has(bytes[at])) {
      at++;
      continue;
    }
    const start = at;
    at = Math.max(start + 1, skipToken(bytes, at));
    if (!picture) {
      if (isWord(bytes, start, at, "BI")) picture = { start, dictStart: at };
      continue;
    }
    if (!isWord(bytes, start, at, "ID")) continue;
    picture.dictEnd = start;
    picture.dataStart = Math.min(n, at + 1);
    picture.dict = readDict(PDFLib, context, bytes.subarray(picture.dictStart, picture.dictEnd));
    picture.chain = picture.dict ? filterChain(PDFLib, picture.dict, true) : [];
    const ei = endMark(bytes, codedEnd(bytes, picture.dataStart, picture.chain));
    // The white space before "EI" is no part of the data.
    picture.dataEnd = ei < 0 ? n : ei - 1;
    picture.end = ei < 0 ? n : ei + 2;
    found.push(picture);
    at = picture.end;
    picture = null;
  }
  return found;
}

function readDict(PDFLib, context, bytes) {
  const text = new Uint8Array(bytes.length + 4);
  text.set([0x3c, 0x3c], 0);
  text.set(bytes, 2);
  text.set([0x3e, 0x3e], bytes.length + 2);
  try {
    const dict = PDFLib.PDFObjectParser.forBytes(text, context).parseObject();
    return dict instanceof PDFLib.PDFDict ? dict : null;
  } catch {
    return null;
  }
}

const DROPPED_KEYS = ["Filter", "F", "DecodeParms", "DP", "L", "Length"];

// The inline picture written again with `jpeg` as its data, its filters now the JPEG coding
// alone (with that coding's parameters).
export function inlineJpeg(PDFLib, picture, jpeg) {
  const { PDFName, PDFArray, PDFNull } = PDFLib;
  const { dict } = picture;
  let parms = dict.get(PDFName.of("DecodeParms")) ?? dict.get(PDFName.of("DP"));
  if (parms instanceof PDFArray) parms = parms.size() > 0 ? parms.get(parms.size() - 1) : undefined;
  const entries = dict.entries().filter(([key]) => !DROPPED_KEYS.includes(key.decodeText()));
  let text = entries.map(([key, value]) => `${key} ${value}`).join(" ");
  text += " /F /DCT";
  if (parms !== undefined && parms !== PDFNull) text += ` /DP ${parms}`;
  const head = Uint8Array.from(`BI ${text} ID `, (c) => c.charCodeAt(0));
  const out = new Uint8Array(head.length + jpeg.length + 3);
  out.set(head);
  out.set(jpeg, head.length);
  out.set([0x0a, E, I], head.length + jpeg.length);
  return out;
}

// The references of the streams that hold drawing instructions.
export function contentStreams(PDFLib, context) {
  const { PDFName, PDFRef, PDFArray, PDFDict, PDFStream, PDFNumber } = PDFLib;
  const found = new Set();
  const add = (v) => {
    const target = v instanceof PDFRef ? context.lookup(v) : v;
    if (target instanceof PDFArray) for (const item of target.asArray()) add(item);
    else if (v instanceof PDFRef) found.add(v.tag);
  };
  for (const [ref, obj] of context.enumerateIndirectObjects()) {
    const dict = obj instanceof PDFStream ? obj.dict : obj;
    if (!(dict instanceof PDFDict)) continue;
    const type = dict.get(PDFName.of("Type"));
    if (type === PDFName.of("Page")) add(dict.get(PDFName.of("Contents")));
    const procs = dict.lookup(PDFName.of("CharProcs"));
    if (procs instanceof PDFDict) for (const [, v] of procs.entries()) add(v);
    if (!(obj instanceof PDFStream)) continue;
    const pattern = dict.lookup(PDFName.of("PatternType"));
    if (dict.get(PDFName.of("Subtype")) === PDFName.of("Form") || (pattern instanceof PDFNumber && pattern.asNumber() === 1)) found.add(ref.tag);
  }
  return found;
}
