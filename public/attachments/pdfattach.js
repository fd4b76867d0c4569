// Files attached to a PDF: found under every file specification, read through their filters,
// cleaned by their kind (a JPEG or PNG picture without its metadata, a PDF cleaned as the
// attachment itself is, an OpenDocument file without its metadata, text as it is) and written
// back deflated without their dates or checksum; and what an attachment still holds. A kind
// no reader here knows is left to the check, which refuses it.
import { jpegMetadata, stripJpeg } from "./jpegmeta.js";
import { cleanOdf, isOdf, odfMetadata } from "./odfmeta.js";
import { isPng, pngMetadata, stripPng } from "./pngmeta.js";
import { decodedStream, holdsXmpMark, latin1 } from "./pdfstreams.js";

const utf8 = new TextDecoder("utf-8", { fatal: true });

// Whether the bytes are text: UTF-8 without control characters but white space.
function isText(bytes) {
  for (const b of bytes) if (b < 0x20 && b !== 0x09 && b !== 0x0a && b !== 0x0d && b !== 0x0c) return false;
  try {
    utf8.decode(bytes);
    return true;
  } catch {
    return false;
  }
}

// A reader finds the header within the first kilobyte.
const startsPdf = (b) => latin1(b.subarray(0, 1024)).includes("%PDF-");

export function attachmentKind(bytes) {
  if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return "jpeg";
  if (isPng(bytes)) return "png";
  if (startsPdf(bytes)) return "pdf";
  if (isOdf(bytes)) return "odf";
  if (isText(bytes)) return "text";
  return null;
}

// The embedded file streams: {ref, stream} by reference tag, from every file specification's
// EF dictionary and every stream typed as one.
export function embeddedFiles(PDFLib, context) {
  const { PDFName, PDFDict, PDFRef, PDFRawStream } = PDFLib;
  const found = new Map();
  const add = (ref) => {
    const obj = ref instanceof PDFRef ? context.lookup(ref) : undefined;
    if (obj instanceof PDFRawStream) found.set(ref.tag, { ref, stream: obj });
  };
  for (const [ref, obj] of context.enumerateIndirectObjects()) {
    if (obj instanceof PDFRawStream && obj.dict.get(PDFName.of("Type")) === PDFName.of("EmbeddedFile")) add(ref);
    const dict = obj instanceof PDFDict ? obj : undefined;
    const ef = dict && dict.lookup(PDFName.of("EF"));
    if (ef instanceof PDFDict) for (const [, v] of ef.entries()) add(v);
  }
  return [...found.values()];
}

// The attachment written back: deflated, its size the new one, no dates and no checksum.
function rewrite(PDFLib, context, { ref, stream }, bytes) {
  const { PDFName, PDFDict, PDFNumber, PDFRawStream } = PDFLib;
  const dict = stream.dict;
  for (const key of ["Filter", "DecodeParms", "DL"]) dict.delete(PDFName.of(key));
  dict.set(PDFName.of("Filter"), PDFName.of("FlateDecode"));
  const params = dict.lookup(PDFName.of("Params"));
  if (params instanceof PDFDict) {
    for (const key of ["CreationDate", "ModDate", "CheckSum"]) params.delete(PDFName.of(key));
    params.set(PDFName.of("Size"), PDFNumber.of(bytes.length));
  }
  context.assign(ref, PDFRawStream.of(dict, context.flateStream(bytes).contents));
}

// Cleans every attachment the readers here know; `cleanPdf(bytes)` cleans an attached PDF.
export async function cleanAttachments(PDFLib, context, budget, cleanPdf) {
  for (const file of embeddedFiles(PDFLib, context)) {
    const bytes = await decodedStream(PDFLib, file.stream, budget);
    if (!bytes) continue;
    const kind = attachmentKind(bytes);
    let cleaned = bytes;
    if (kind === "jpeg") cleaned = stripJpeg(bytes) || bytes;
    else if (kind === "png") cleaned = stripPng(bytes) || bytes;
    else if (kind === "pdf") cleaned = await cleanPdf(bytes);
    else if (kind === "odf") cleaned = (await cleanOdf(bytes, budget)) || bytes;
    else if (kind === null) continue;
    rewrite(PDFLib, context, file, cleaned);
  }
}

// What an attachment still holds, as short texts; `pdfLeft(bytes)` checks an attached PDF.
export async function attachmentLeft(PDFLib, file, budget, pdfLeft) {
  const { PDFName, PDFDict } = PDFLib;
  const where = `the file attached in ${file.ref}`;
  const params = file.stream.dict.lookup(PDFName.of("Params"));
  const left = [];
  if (params instanceof PDFDict && ["CreationDate", "ModDate"].some((k) => params.has(PDFName.of(k)))) left.push(`dates of ${where}`);
  const bytes = await decodedStream(PDFLib, file.stream, budget);
  if (!bytes) return [...left, `${where}, behind filters the cleaner does not read`];
  const kind = attachmentKind(bytes);
  const found =
    kind === "jpeg" ? jpegMetadata(bytes) :
    kind === "png" ? pngMetadata(bytes) :
    kind === "pdf" ? await pdfLeft(bytes) :
    kind === "odf" ? await odfMetadata(bytes, budget) :
    kind === "text" ? [] :
    null;
  if (found === null) return [...left, `${where}, of a kind the cleaner does not read`];
  // A packet in a part no reader here calls metadata is still there for one that searches.
  if (kind !== "pdf" && holdsXmpMark(bytes)) found.push("an XMP packet");
  if (found.length > 0) left.push(`${where}: ${found.join(", ")}`);
  return left;
}
