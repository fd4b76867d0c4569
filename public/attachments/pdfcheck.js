// The check of a cleaned PDF's own bytes before they may leave: read back, no XMP packet in any
// string or any stream's decoded text but a picture's pixels and the drawing of a page (what a
// page shows is no metadata), no Metadata entry or XMP stream, no information dictionary with
// a value but the trailer's emptied one (none at all in an encrypted file), no metadata in any
// JPEG or JPEG 2000 picture (inline ones too) nor in the own bytes of any other stream but a
// page's drawing, no comment's author, and every attached file of
// a kind that is read and clean.
import { InflateBudgetError } from "./inflate.js";
import { jpegMetadata } from "./jpegmeta.js";
import { jp2Metadata } from "./jp2meta.js";
import { annotations, PERSONAL_KEYS } from "./pdfannots.js";
import { attachmentLeft, embeddedFiles } from "./pdfattach.js";
import { PICTURE_FILTERS } from "./pdfdecode.js";
import { contentStreams, inlinePictures } from "./pdfinline.js";
import { decodedStream, filtersOf, holdsXmpMark, isImage, namedXmp, pictureIn, pictureOf } from "./pdfstreams.js";

// Files are read inside attached files this deep at most (the file itself is depth 0).
export const NESTING = 3;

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

function trailerInfoLeft(PDFLib, info, encrypted) {
  if (info === undefined) return [];
  if (!(info instanceof PDFLib.PDFDict)) return ["an information entry that is no dictionary"];
  const left = [];
  for (const [key, value] of info.entries()) {
    const name = key.decodeText();
    const text = textOf(PDFLib, info.context.lookup(value));
    const empty = name === "CreationDate" || name === "ModDate" ? text === EPOCH_DATE : text === "";
    if (encrypted || !INFO_KEYS.includes(name) || !empty) left.push(`document information ${name}`);
  }
  return left;
}

const KIND_NAMES = { jpeg: "JPEG", jpx: "JPEG 2000" };
const READERS = { jpeg: jpegMetadata, jpx: jp2Metadata };

// What a picture file found under a stream's or an inline picture's filters still holds.
function pictureLeft(picture, where) {
  if (!picture.data) return [`a picture behind filters the cleaner does not read${where}`];
  const found = READERS[picture.kind](picture.data);
  if (found === null) return [`a picture that does not read as ${KIND_NAMES[picture.kind]}${where}`];
  // A packet outside the segments a walk calls metadata is still there for a reader that searches.
  if (holdsXmpMark(picture.data)) found.push("an XMP packet");
  return found.length > 0 ? [`picture metadata (${found.join(", ")})${where}`] : [];
}

async function drawingLeft(PDFLib, context, stream, ref, budget) {
  const bytes = await decodedStream(PDFLib, stream, budget);
  if (!bytes) return [`drawing behind filters the cleaner does not read in ${ref}`];
  const left = [];
  for (const picture of inlinePictures(PDFLib, context, bytes)) {
    const found = await pictureIn(picture.chain, bytes.subarray(picture.dataStart, picture.dataEnd), budget);
    if (found) left.push(...pictureLeft(found, ` drawn in ${ref}`));
  }
  return left;
}

// What a reader that searches a stream's own bytes finds there, whatever its dictionary says (a
// misspelt filter key leaves a JPEG a plain picture to it): an XMP packet, a JPEG's metadata.
function carvedLeft(bytes, ref) {
  const left = [];
  if (holdsXmpMark(bytes)) left.push(`an XMP packet in the stream ${ref}`);
  const jpeg = jpegMetadata(bytes);
  if (jpeg && jpeg.some((s) => s !== "trailing")) left.push(`picture metadata in the stream ${ref}`);
  return left;
}

async function streamLeft(PDFLib, stream, ref, how, budget) {
  const { encrypted } = how;
  if (namedXmp(PDFLib, stream.dict)) return ["an XMP stream"];
  const picture = await pictureOf(PDFLib, stream, budget);
  if (picture) return encrypted ? ["a picture in an encrypted file"] : pictureLeft(picture, "");
  // An encrypted file's streams are not decrypted here.
  if (encrypted) return [];
  const carved = carvedLeft(stream.contents, ref);
  // A picture's pixels are no text.
  if (isImage(PDFLib, stream.dict) || filtersOf(PDFLib, stream.dict).some((f) => PICTURE_FILTERS.includes(f))) return carved;
  if (how.drawing.has(ref.tag)) return drawingLeft(PDFLib, stream.dict.context, stream, ref, budget);
  const text = await decodedStream(PDFLib, stream, budget);
  if (!text) return [...carved, `a stream behind filters the cleaner does not read in ${ref}`];
  return holdsXmpMark(text) ? [...carved, `an XMP packet in the stream ${ref}`] : carved;
}

// The strings directly in an object (its arrays and dictionaries, a stream's dictionary).
function* stringsIn(PDFLib, value) {
  const { PDFString, PDFHexString, PDFDict, PDFArray } = PDFLib;
  for (const dict of dictsIn(PDFLib, value)) {
    const stack = dict.values();
    while (stack.length > 0) {
      const v = stack.pop();
      if (v instanceof PDFString || v instanceof PDFHexString) yield v;
      else if (v instanceof PDFArray) stack.push(...v.asArray());
      else if (v instanceof PDFDict) continue;
    }
  }
  if (value instanceof PDFString || value instanceof PDFHexString) yield value;
}

const holdsXmpText = (s) => holdsXmpMark(s.asBytes()) || holdsXmpMark(Uint8Array.from(s.decodeText(), (c) => c.charCodeAt(0) & 255));

// What metadata the bytes still hold, as short texts; none when they are clean. `depth` counts
// the attached files these bytes are inside of.
export async function metadataLeft(PDFLib, bytes, depth = 0, budget = inflateBudget(bytes.length)) {
  const { PDFDocument, PDFName, PDFRawStream } = PDFLib;
  let doc;
  try {
    doc = await PDFDocument.load(bytes, { updateMetadata: false, ignoreEncryption: true, throwOnInvalidObject: true });
  } catch (e) {
    return [`the written file does not read back (${e && e.message ? e.message : e})`];
  }
  const left = [];
  const { context } = doc;
  const encrypted = doc.isEncrypted;
  const infoRef = context.trailerInfo.Info;
  const info = infoRef ? context.lookup(infoRef) : undefined;
  left.push(...trailerInfoLeft(PDFLib, info, encrypted));
  const META = PDFName.of("Metadata");
  const how = { encrypted, drawing: contentStreams(PDFLib, context) };
  const attached = new Map(embeddedFiles(PDFLib, context).map((f) => [f.ref.tag, f]));
  const inner = (b) => (depth + 1 >= NESTING ? Promise.resolve(["attached files nested too deep"]) : metadataLeft(PDFLib, b, depth + 1, budget));
  try {
    for (const [ref, obj] of context.enumerateIndirectObjects()) {
      for (const dict of dictsIn(PDFLib, obj)) {
        if (dict.has(META)) left.push(`a Metadata entry in ${ref}`);
        if (dict !== info && holdsInformation(PDFLib, dict)) left.push(`document information in ${ref}`);
      }
      if (!encrypted && [...stringsIn(PDFLib, obj)].some(holdsXmpText)) left.push(`an XMP packet in a string of ${ref}`);
      if (!(obj instanceof PDFRawStream)) continue;
      const file = attached.get(ref.tag);
      if (file) left.push(...(encrypted ? ["a file attached to an encrypted file"] : await attachmentLeft(PDFLib, file, budget, inner)));
      else left.push(...(await streamLeft(PDFLib, obj, ref, how, budget)));
    }
    for (const dict of annotations(PDFLib, context)) {
      if (PERSONAL_KEYS.some((k) => dict.has(PDFName.of(k)))) left.push("a comment's author or dates");
    }
  } catch (e) {
    if (!(e instanceof InflateBudgetError)) throw e;
    left.push(e.message);
  }
  return [...new Set(left)];
}
