// Reading a PDF stream's text as a metadata reader would: its filters, its deflated contents
// inflated piece by piece within a byte budget, and the marks of an XMP packet.

// The marks every XMP packet carries: its processing instruction or its wrapper's namespace.
export const XMP_MARKS = ["<?xpacket", "adobe:ns:meta"];
const LONGEST = Math.max(...XMP_MARKS.map((m) => m.length));
const STEP = 16384;

export class InflateBudgetError extends Error {}

// Bytes as text of one character per byte (ASCII as it is); for short pieces.
const decoder = new TextDecoder("latin1");
export const latin1 = (bytes) => decoder.decode(bytes);

// The filter names of a stream dictionary, without their slash.
export function filtersOf(PDFLib, dict) {
  const { PDFName, PDFArray } = PDFLib;
  const f = dict.lookup(PDFName.of("Filter"));
  const names = f instanceof PDFArray ? f.asArray().map((v) => dict.context.lookup(v)) : f ? [f] : [];
  return names.map((n) => (n instanceof PDFName ? n.decodeText() : "?"));
}

const isName = (PDFLib, dict, key, name) => dict.lookup(PDFLib.PDFName.of(key)) === PDFLib.PDFName.of(name);
export const isImage = (PDFLib, dict) => isName(PDFLib, dict, "Subtype", "Image");

// Whether a stream dictionary names itself XMP: Type Metadata or Subtype XML.
export const namedXmp = (PDFLib, dict) => isName(PDFLib, dict, "Type", "Metadata") || isName(PDFLib, dict, "Subtype", "XML");

// The inflated pieces of zlib data, fed in steps so that memory stays bounded; stops quietly
// where the data is damaged (as a reader's decoding would), throws when the budget
// ({left: bytes}) runs out.
export async function* inflate(bytes, budget) {
  const ds = new DecompressionStream("deflate");
  const writer = ds.writable.getWriter();
  const reader = ds.readable.getReader();
  const feed = (async () => {
    for (let at = 0; at < bytes.length; at += STEP) await writer.write(bytes.slice(at, at + STEP));
    await writer.close();
  })();
  feed.catch(() => {});
  try {
    for (;;) {
      let piece;
      try {
        piece = await reader.read();
      } catch {
        return;
      }
      if (piece.done) return;
      budget.left -= piece.value.length;
      if (budget.left < 0) throw new InflateBudgetError("its streams inflate past the limit");
      yield piece.value;
    }
  } finally {
    reader.cancel().catch(() => {});
  }
}

// All of the inflated data, within the budget.
async function inflateAll(bytes, budget) {
  const parts = [];
  for await (const piece of inflate(bytes, budget)) parts.push(piece);
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// Whether the first filter's parameters ask for a predictor.
function predicted(PDFLib, dict) {
  const { PDFName, PDFArray, PDFDict, PDFNumber } = PDFLib;
  let parms = dict.lookup(PDFName.of("DecodeParms"));
  if (parms instanceof PDFArray) parms = parms.size() > 0 ? dict.context.lookup(parms.get(0)) : undefined;
  const p = parms instanceof PDFDict ? parms.lookup(PDFName.of("Predictor")) : undefined;
  return p instanceof PDFNumber && p.asNumber() > 1;
}

// The JPEG file a picture stream holds, {jpeg, deflated}: as it is (DCTDecode alone) or inflated
// (FlateDecode then DCTDecode, without a predictor); null for a stream that is no such picture.
export async function pictureJpeg(PDFLib, stream, budget) {
  const filters = filtersOf(PDFLib, stream.dict);
  if (filters.length === 1 && filters[0] === "DCTDecode") return { jpeg: stream.contents, deflated: false };
  if (filters.length === 2 && filters[0] === "FlateDecode" && filters[1] === "DCTDecode" && !predicted(PDFLib, stream.dict)) {
    return { jpeg: await inflateAll(stream.contents, budget), deflated: true };
  }
  return null;
}

// Whether bytes start as zlib data does: deflate method, a valid header check.
const zlibHead = (b) => b.length >= 2 && (b[0] & 0x0f) === 8 && (b[0] >> 4) <= 7 && ((b[0] << 8) | b[1]) % 31 === 0;

// The decoded text of a stream as far as a reader of metadata reads it: raw when unfiltered,
// inflated when deflated (also when unfiltered but zlib data all the same: a misspelt or missing
// filter hides nothing from someone who inflates it), otherwise null. `limit` bytes at most.
export async function decodedHead(PDFLib, stream, budget, limit) {
  const filters = filtersOf(PDFLib, stream.dict);
  if (filters.length === 0 && !zlibHead(stream.contents)) return stream.contents.subarray(0, limit);
  if (filters.length > 1 || (filters.length === 1 && filters[0] !== "FlateDecode")) return null;
  const parts = [];
  let got = 0;
  for await (const piece of inflate(stream.contents, budget)) {
    parts.push(piece);
    got += piece.length;
    if (got >= limit) break;
  }
  const out = new Uint8Array(Math.min(got, limit));
  let at = 0;
  for (const p of parts) {
    if (at >= out.length) break;
    out.set(p.subarray(0, out.length - at), at);
    at += p.length;
  }
  return out;
}

// Whether a stream's text is an XMP packet: XML that carries an XMP mark near its start.
export function looksXmp(head) {
  if (!head) return false;
  const text = latin1(head.subarray(0, 1024)).replace(/^(?:\xef\xbb\xbf|\s)+/, "");
  return text.startsWith("<") && XMP_MARKS.some((m) => text.includes(m));
}

const MARK_BYTES = XMP_MARKS.map((m) => Uint8Array.from(m, (c) => c.charCodeAt(0)));

// Whether bytes hold one of the XMP marks; the marks are short, so this stays linear.
export function holdsXmpMark(bytes) {
  for (const mark of MARK_BYTES) {
    for (let at = bytes.indexOf(mark[0]); at >= 0 && at + mark.length <= bytes.length; at = bytes.indexOf(mark[0], at + 1)) {
      let i = 1;
      while (i < mark.length && bytes[at + i] === mark[i]) i++;
      if (i === mark.length) return true;
    }
  }
  return false;
}

// A search for the XMP marks across pieces of bytes; found() once any piece, or the seam
// between two, held one.
export function xmpSearch() {
  const keep = LONGEST - 1;
  let tail = new Uint8Array(0);
  let hit = false;
  return {
    push(bytes) {
      if (hit) return;
      const seam = new Uint8Array(tail.length + Math.min(bytes.length, keep));
      seam.set(tail);
      seam.set(bytes.subarray(0, seam.length - tail.length), tail.length);
      hit = holdsXmpMark(seam) || holdsXmpMark(bytes);
      tail = bytes.length >= keep ? bytes.slice(bytes.length - keep) : seam.slice(Math.max(0, seam.length - keep));
    },
    found: () => hit,
  };
}
