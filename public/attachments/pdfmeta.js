// PDF metadata removal with pdf-lib: the document information emptied (the old dictionary too,
// wherever it is referred from) and replaced by one holding only the standard fields, emptied,
// with the dates at the epoch; every XMP stream dropped, under whatever key and however deep it
// hangs; every JPEG picture without its metadata segments; nothing written that the document no
// longer reaches. The written bytes are then read back and checked before they are given out.
// Pure: the library and the re-opening reader are passed in.
import { stripJpeg } from "./jpegmeta.js";
import { dictsIn, inflateBudget, metadataLeft } from "./pdfcheck.js";
import { decodedHead, isImage, looksXmp, namedXmp, pictureJpeg } from "./pdfstreams.js";
import { META } from "./rules.js";

const EPOCH = new Date(0);
const HEAD = 1024;

// The objects a value refers to, directly or inside its arrays, dictionaries and stream dictionary.
function* refsIn(PDFLib, value) {
  const { PDFRef, PDFDict, PDFArray, PDFStream } = PDFLib;
  const stack = [value];
  while (stack.length > 0) {
    const v = stack.pop();
    if (v instanceof PDFRef) yield v;
    else if (v instanceof PDFStream) stack.push(v.dict);
    else if (v instanceof PDFDict) for (const [, item] of v.entries()) stack.push(item);
    else if (v instanceof PDFArray) for (const item of v.asArray()) stack.push(item);
  }
}

// The references of the streams that are XMP packets: named so, or whose text is one.
async function xmpStreams(PDFLib, context, budget) {
  const { PDFRawStream } = PDFLib;
  const found = new Set();
  for (const [ref, obj] of context.enumerateIndirectObjects()) {
    if (!(obj instanceof PDFRawStream)) continue;
    if (namedXmp(PDFLib, obj.dict) || (!isImage(PDFLib, obj.dict) && looksXmp(await decodedHead(PDFLib, obj, budget, HEAD)))) found.add(ref.tag);
  }
  return found;
}

// Drops every "Metadata" entry of every dictionary, nested ones too, and every entry or array
// item that refers to an XMP stream.
function dropXmpEntries(PDFLib, context, xmp) {
  const { PDFName, PDFRef, PDFArray, PDFNull } = PDFLib;
  const META_KEY = PDFName.of("Metadata");
  const isXmp = (v) => v instanceof PDFRef && xmp.has(v.tag);
  for (const [, obj] of context.enumerateIndirectObjects()) {
    const arrays = [];
    for (const dict of dictsIn(PDFLib, obj)) {
      for (const [key, value] of dict.entries()) {
        if (key === META_KEY || isXmp(value)) dict.delete(key);
        else if (value instanceof PDFArray) arrays.push(value);
      }
    }
    if (obj instanceof PDFArray) arrays.push(obj);
    for (let i = 0; i < arrays.length; i++) {
      const array = arrays[i];
      for (let at = 0; at < array.size(); at++) {
        const item = array.get(at);
        if (isXmp(item)) array.set(at, PDFNull);
        else if (item instanceof PDFArray) arrays.push(item);
      }
    }
  }
}

// Every JPEG picture, kept unchanged in its stream (deflated again when it was), without its
// metadata segments.
async function stripPictures(PDFLib, context, budget) {
  const { PDFRawStream } = PDFLib;
  for (const [ref, obj] of context.enumerateIndirectObjects()) {
    if (!(obj instanceof PDFRawStream)) continue;
    const picture = await pictureJpeg(PDFLib, obj, budget);
    const stripped = picture && stripJpeg(picture.jpeg);
    if (!stripped || stripped === picture.jpeg) continue;
    const contents = picture.deflated ? context.flateStream(stripped).contents : stripped;
    context.assign(ref, PDFRawStream.of(obj.dict, contents));
  }
}

// Drops every object the trailer no longer reaches (an XMP packet cut loose, an earlier
// revision's information); pdf-lib writes out every object it holds, referenced or not.
function dropOrphans(PDFLib, context) {
  const { Root, Info, Encrypt } = context.trailerInfo;
  const reached = new Set();
  const todo = [Root, Info, Encrypt].filter(Boolean).flatMap((v) => [...refsIn(PDFLib, v)]);
  while (todo.length > 0) {
    const ref = todo.pop();
    if (reached.has(ref.tag)) continue;
    reached.add(ref.tag);
    const obj = context.lookup(ref);
    if (obj !== undefined) for (const next of refsIn(PDFLib, obj)) todo.push(next);
  }
  for (const [ref] of context.enumerateIndirectObjects()) if (!reached.has(ref.tag)) context.delete(ref);
}

// The old information dictionary loses every key, so that whatever else still refers to it
// refers to an empty one; the setters then write into a fresh dictionary.
function emptyInformation(PDFLib, context) {
  const old = context.trailerInfo.Info ? context.lookup(context.trailerInfo.Info) : undefined;
  if (old instanceof PDFLib.PDFDict) for (const key of old.keys()) old.delete(key);
  delete context.trailerInfo.Info;
}

// The cleaned bytes; throws when the file does not parse (or parses only by skipping broken
// objects), when the result does not open again, or when it still holds metadata.
// `reopen(bytes)` opens a PDF the way a reader would (decrypting) and gives its page count.
export async function cleanPdf(PDFLib, bytes, reopen) {
  const { PDFDocument, PDFName } = PDFLib;
  const doc = await PDFDocument.load(bytes, { updateMetadata: false, ignoreEncryption: true, throwOnInvalidObject: true });
  const { context } = doc;
  emptyInformation(PDFLib, context);
  const steps = [
    () => doc.setTitle(""),
    () => doc.setAuthor(""),
    () => doc.setSubject(""),
    () => doc.setProducer(""),
    () => doc.setCreator(""),
    () => doc.setKeywords([]),
    () => doc.setCreationDate(EPOCH),
    () => doc.setModificationDate(EPOCH),
    () => doc.catalog.delete(PDFName.of("Metadata")),
  ];
  for (const step of steps) {
    try {
      step();
    } catch {
      /* one field failing leaves the others to clear; the check below sees what stayed */
    }
  }
  // An encrypted file's streams are not read here: its pictures are left to the check.
  const encrypted = doc.isEncrypted;
  const budget = inflateBudget(bytes.length);
  dropXmpEntries(PDFLib, context, await xmpStreams(PDFLib, context, budget));
  if (!encrypted) await stripPictures(PDFLib, context, budget);
  dropOrphans(PDFLib, context);
  const pages = doc.getPageCount();
  // Object streams would carry an encrypted file's strings unencrypted inside encrypted streams.
  const out = await doc.save({ useObjectStreams: !encrypted, addDefaultPage: false });
  if (reopen) {
    let opened;
    try {
      opened = await reopen(out.slice());
    } catch (e) {
      throw new Error(`cleaned PDF does not open: ${e && e.message ? e.message : e}`);
    }
    if (opened !== pages) throw new Error(`cleaned PDF does not open: ${opened} of ${pages} pages`);
  }
  const left = await metadataLeft(PDFLib, out);
  if (left.length > 0) throw new Error(`cleaned PDF still holds ${left.join("; ")}`);
  return out;
}

// The intake's outcome for a PDF: the cleaned bytes, or (the cleaning failed) the file's own
// bytes, marked so that they are never uploaded.
export async function cleanedPdf(clean, raw) {
  try {
    return { bytes: await clean(raw), metaState: { ok: true, label: META.pdfOk } };
  } catch (e) {
    return { bytes: raw, metaState: { ok: false, label: META.pdfBad }, error: e };
  }
}
