// The check of a cleaned PDF's own bytes before they may leave: read back, no XMP packet in the
// file or any deflated stream but a picture's pixels, no Metadata entry or XMP stream, no information dictionary with a
// value but the trailer's emptied one, and no metadata segment in any JPEG picture.
import { jpegMetadata } from "./jpegmeta.js";
import { InflateBudgetError, filtersOf, holdsXmpMark, inflate, isImage, namedXmp, pictureJpeg, xmpSearch } from "./pdfstreams.js";

export const INFO_KEYS = ["Title", "Author", "Subject", "Keywords", "Creator", "Producer", "CreationDate", "ModDate"];
// Keys that make a dictionary without a type of its own a copy of document information.
const PERSON_KEYS = ["Title", "Author", "Subject", "Keywords", "Creator", "Producer"];
export const EPOCH_DATE = "D:19700101000000Z";

// Inflated bytes read at most, per input byte and in all (a deflate bomb is refused, not read).
export const inflateBudget = (size) => ({ left: Math.max(64 * 1048576, 64 * size) });

const textOf = (PDFLib, v) => {
  const { PDFString, PDFHexString } = PDFLib;
  return v instanceof PDFString || v instanceof PDFHexString ? v.decodeText() : null;
};

// Every dictionary in an object, its nested direct ones and a stream's own.
export function* dictsIn(PDFLib, value) {
  const { PDFDict, PDFArray, PDFStream } = PDFLib;
  const stack = [value];
  const seen = new Set();
  while (stack.length > 0) {
    let v = stack.pop();
    if (v instanceof PDFStream) v = v.dict;
    if (seen.has(v)) continue;
    if (v instanceof PDFDict) {
      seen.add(v);
      yield v;
      for (const [, item] of v.entries()) stack.push(item);
    } else if (v instanceof PDFArray) {
      seen.add(v);
      for (const item of v.asArray()) stack.push(item);
    }
  }
}

function holdsInformation(PDFLib, dict) {
  const { PDFName } = PDFLib;
  if (["Type", "Subtype", "Parent"].some((k) => dict.has(PDFName.of(k)))) return false;
  return PERSON_KEYS.some((k) => {
    const v = dict.get(PDFName.of(k));
    if (v === undefined || v === PDFLib.PDFNull) return false;
    const text = textOf(PDFLib, dict.context.lookup(v));
    return text === null || text !== "";
  });
}

function trailerInfoLeft(PDFLib, info) {
  if (info === undefined) return [];
  if (!(info instanceof PDFLib.PDFDict)) return ["an information entry that is no dictionary"];
  const left = [];
  for (const [key, value] of info.entries()) {
    const name = key.decodeText();
    const text = textOf(PDFLib, info.context.lookup(value));
    const empty = name === "CreationDate" || name === "ModDate" ? text === EPOCH_DATE : text === "";
    if (!INFO_KEYS.includes(name) || !empty) left.push(`document information ${name}`);
  }
  return left;
}

async function streamLeft(PDFLib, stream, encrypted, budget) {
  const left = [];
  if (namedXmp(PDFLib, stream.dict)) left.push("an XMP stream");
  const filters = filtersOf(PDFLib, stream.dict);
  if (filters.includes("DCTDecode")) {
    const picture = encrypted ? null : await pictureJpeg(PDFLib, stream, budget);
    const found = picture && jpegMetadata(picture.jpeg);
    if (encrypted) left.push("a picture in an encrypted file");
    else if (!picture) left.push("a picture behind further filters");
    else if (found === null) left.push("a picture that does not read as JPEG");
    else if (found.length > 0) left.push(`picture metadata (${found.join(", ")})`);
  }
  // A picture's pixels are no text: its XMP hangs from its dictionary (checked above).
  if (filters[0] === "FlateDecode" && !isImage(PDFLib, stream.dict)) {
    const search = xmpSearch();
    for await (const piece of inflate(stream.contents, budget)) {
      search.push(piece);
      if (search.found()) break;
    }
    if (search.found()) left.push("an XMP packet in a deflated stream");
  }
  return left;
}

// What metadata the bytes still hold, as short texts; none when they are clean.
export async function metadataLeft(PDFLib, bytes) {
  const { PDFDocument, PDFName, PDFRawStream } = PDFLib;
  let doc;
  try {
    doc = await PDFDocument.load(bytes, { updateMetadata: false, ignoreEncryption: true, throwOnInvalidObject: true });
  } catch (e) {
    return [`the written file does not read back (${e && e.message ? e.message : e})`];
  }
  const left = [];
  if (holdsXmpMark(bytes)) left.push("an XMP packet in the file");
  const { context } = doc;
  const infoRef = context.trailerInfo.Info;
  const info = infoRef ? context.lookup(infoRef) : undefined;
  left.push(...trailerInfoLeft(PDFLib, info));
  const META = PDFName.of("Metadata");
  const budget = inflateBudget(bytes.length);
  try {
    for (const [ref, obj] of context.enumerateIndirectObjects()) {
      for (const dict of dictsIn(PDFLib, obj)) {
        if (dict.has(META)) left.push(`a Metadata entry in ${ref}`);
        if (dict !== info && holdsInformation(PDFLib, dict)) left.push(`document information in ${ref}`);
      }
      if (obj instanceof PDFRawStream) left.push(...(await streamLeft(PDFLib, obj, doc.isEncrypted, budget)));
    }
  } catch (e) {
    if (!(e instanceof InflateBudgetError)) throw e;
    left.push(e.message);
  }
  return [...new Set(left)];
}
