// PDF metadata removal with pdf-lib: the document information emptied (the old dictionary too,
// wherever it is referred from) and replaced by one holding only the standard fields, emptied,
// with the dates at the epoch (no entries at all in an encrypted file, whose strings a viewer
// decrypts); every XMP stream dropped, under whatever key and however deep it hangs, and a
// figure's information that pdfTeX keeps; every JPEG and JPEG 2000 picture, in a stream or in a
// page's drawing, without its metadata; comments without their author and dates; attached
// files cleaned by their kind; nothing written that the document no longer reaches. The
// written bytes are then read back and checked before they are given out.
// Pure: the library and the re-opening reader are passed in.
import { stripJpeg } from "./jpegmeta.js";
import { stripJp2 } from "./jp2meta.js";
import { annotations, PERSONAL_KEYS } from "./pdfannots.js";
import { cleanAttachments } from "./pdfattach.js";
import { dictsIn, inflateBudget, metadataLeft, NESTING } from "./pdfcheck.js";
import { contentStreams, inlineJpeg, inlinePictures } from "./pdfinline.js";
import { decodedStream, filterChain, isImage, looksXmp, namedXmp, pictureIn, pictureOf } from "./pdfstreams.js";
import { META } from "./rules.js";
import { concatBytes } from "./bytes.js";

const EPOCH = new Date(0);
const HEAD = 1024;
// Where pdfTeX and LuaTeX keep an included PDF figure's own document information.
const FIGURE_INFO = "PTEX.InfoDict";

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

// The references of the streams that are XMP packets: named so, or whose text is one (drawing
// is no such stream, whatever its text shows).
async function xmpStreams(PDFLib, context, drawing, budget) {
  const { PDFRawStream } = PDFLib;
  const found = new Set();
  for (const [ref, obj] of context.enumerateIndirectObjects()) {
    if (!(obj instanceof PDFRawStream)) continue;
    if (namedXmp(PDFLib, obj.dict)) found.add(ref.tag);
    else if (!isImage(PDFLib, obj.dict) && !drawing.has(ref.tag)) {
      const text = await decodedStream(PDFLib, obj, budget);
      if (text && looksXmp(text.subarray(0, HEAD))) found.add(ref.tag);
    }
  }
  return found;
}

// Drops every "Metadata" entry of every dictionary, nested ones too, every figure's
// information, and every entry or array item that refers to an XMP stream.
function dropXmpEntries(PDFLib, context, xmp) {
  const { PDFName, PDFRef, PDFArray, PDFNull } = PDFLib;
  const META_KEY = PDFName.of("Metadata");
  const FIGURE_KEY = PDFName.of(FIGURE_INFO);
  const isXmp = (v) => v instanceof PDFRef && xmp.has(v.tag);
  for (const [, obj] of context.enumerateIndirectObjects()) {
    const arrays = [];
    for (const dict of dictsIn(PDFLib, obj)) {
      for (const [key, value] of dict.entries()) {
        if (key === META_KEY || key === FIGURE_KEY || isXmp(value)) dict.delete(key);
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

const STRIP = { jpeg: stripJpeg, jpx: stripJp2 };

// The picture's filter and its parameters alone, for a picture written without the filters
// that were on top of it.
function pictureFilterOnly(PDFLib, dict) {
  const { PDFName, PDFArray } = PDFLib;
  const last = (key) => {
    const v = dict.lookup(PDFName.of(key));
    return v instanceof PDFArray ? (v.size() > 0 ? v.get(v.size() - 1) : undefined) : undefined;
  };
  const filter = last("Filter");
  const parms = last("DecodeParms");
  dict.set(PDFName.of("Filter"), filter);
  if (parms !== undefined && parms !== PDFLib.PDFNull) dict.set(PDFName.of("DecodeParms"), parms);
  else dict.delete(PDFName.of("DecodeParms"));
  dict.delete(PDFName.of("DL"));
}

// Every JPEG and JPEG 2000 picture without its metadata, its coded data kept byte for byte: in
// its stream as it was when nothing or only deflate was on top of it (deflated again), else
// with its own filter alone.
async function stripPictures(PDFLib, context, budget) {
  const { PDFRawStream } = PDFLib;
  for (const [ref, obj] of context.enumerateIndirectObjects()) {
    if (!(obj instanceof PDFRawStream)) continue;
    const picture = await pictureOf(PDFLib, obj, budget);
    const stripped = picture && picture.data && STRIP[picture.kind](picture.data);
    if (!stripped || stripped === picture.data) continue;
    const chain = filterChain(PDFLib, obj.dict);
    let contents = stripped;
    if (chain.length === 2 && chain[0].name === "FlateDecode" && !(chain[0].parms.Predictor > 1)) contents = context.flateStream(stripped).contents;
    else if (!picture.plain) pictureFilterOnly(PDFLib, obj.dict);
    context.assign(ref, PDFRawStream.of(obj.dict, contents));
  }
}

// Every JPEG picture written into a page's drawing without its metadata; a changed drawing is
// written back deflated.
async function stripInlinePictures(PDFLib, context, drawing, budget) {
  const { PDFName, PDFRawStream } = PDFLib;
  for (const [ref, obj] of context.enumerateIndirectObjects()) {
    if (!(obj instanceof PDFRawStream) || !drawing.has(ref.tag)) continue;
    const bytes = await decodedStream(PDFLib, obj, budget);
    if (!bytes) continue;
    const parts = [];
    let from = 0;
    for (const picture of inlinePictures(PDFLib, context, bytes)) {
      const found = await pictureIn(picture.chain, bytes.subarray(picture.dataStart, picture.dataEnd), budget);
      const stripped = found && found.kind === "jpeg" && found.data && stripJpeg(found.data);
      if (!stripped || (stripped === found.data && found.plain)) continue;
      parts.push(bytes.subarray(from, picture.start), inlineJpeg(PDFLib, picture, stripped));
      from = picture.end;
    }
    if (parts.length === 0) continue;
    parts.push(bytes.subarray(from));
    const joined = concatBytes(parts);
    for (const key of ["DecodeParms", "DL"]) obj.dict.delete(PDFName.of(key));
    obj.dict.set(PDFName.of("Filter"), PDFName.of("FlateDecode"));
    context.assign(ref, PDFRawStream.of(obj.dict, context.flateStream(joined).contents));
  }
}

// Comments keep their text, not who wrote them or when.
function emptyAnnotationAuthors(PDFLib, context) {
  for (const dict of annotations(PDFLib, context)) for (const key of PERSONAL_KEYS) dict.delete(PDFLib.PDFName.of(key));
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
// `depth` counts the attached files this one is inside of.
export async function cleanPdf(PDFLib, bytes, reopen, depth = 0, budget = inflateBudget(bytes.length)) {
  const { PDFDocument, PDFName } = PDFLib;
  const doc = await PDFDocument.load(bytes, { updateMetadata: false, ignoreEncryption: true, throwOnInvalidObject: true });
  const { context } = doc;
  // An encrypted file's streams and strings are not read here: its pictures are left to the
  // check, and its information keeps no entries (a viewer would decrypt plain ones to garbage).
  const encrypted = doc.isEncrypted;
  emptyInformation(PDFLib, context);
  const fields = [
    () => doc.setTitle(""),
    () => doc.setAuthor(""),
    () => doc.setSubject(""),
    () => doc.setProducer(""),
    () => doc.setCreator(""),
    () => doc.setKeywords([]),
    () => doc.setCreationDate(EPOCH),
    () => doc.setModificationDate(EPOCH),
  ];
  const steps = [...(encrypted ? [] : fields), () => doc.catalog.delete(PDFName.of("Metadata"))];
  for (const step of steps) {
    try {
      step();
    } catch {
      /* one field failing leaves the others to clear; the check below sees what stayed */
    }
  }
  const drawing = contentStreams(PDFLib, context);
  dropXmpEntries(PDFLib, context, await xmpStreams(PDFLib, context, drawing, budget));
  emptyAnnotationAuthors(PDFLib, context);
  if (!encrypted) {
    await stripPictures(PDFLib, context, budget);
    await stripInlinePictures(PDFLib, context, drawing, budget);
    // An attached PDF too deep inside is left as it is, for the check to refuse.
    const inner = (b) => (depth + 1 < NESTING ? cleanPdf(PDFLib, b, reopen, depth + 1, budget) : b);
    await cleanAttachments(PDFLib, context, budget, inner);
  }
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
  const left = await metadataLeft(PDFLib, out, depth);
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
