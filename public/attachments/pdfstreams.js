// Reading a PDF stream as a metadata reader would: through its filters, within a byte budget,
// and the marks of an XMP packet.
import { decodeFilters, fullFilterName, PICTURE_FILTERS } from "./pdfdecode.js";
import { inflateAll } from "./inflate.js";

// The marks every XMP packet carries: its processing instruction or its wrapper's namespace.
export const XMP_MARKS = ["<?xpacket", "adobe:ns:meta"];
const LONGEST = Math.max(...XMP_MARKS.map((m) => m.length));

// Bytes as text of one character per byte (ASCII as it is); for short pieces.
const decoder = new TextDecoder("latin1");
export const latin1 = (bytes) => decoder.decode(bytes);

const isName = (PDFLib, dict, key, name) => dict.lookup(PDFLib.PDFName.of(key)) === PDFLib.PDFName.of(name);
export const isImage = (PDFLib, dict) => isName(PDFLib, dict, "Subtype", "Image");

// Whether a stream dictionary names itself XMP: Type Metadata or Subtype XML.
export const namedXmp = (PDFLib, dict) => isName(PDFLib, dict, "Type", "Metadata") || isName(PDFLib, dict, "Subtype", "XML");

// The numbers of a filter's parameter dictionary.
function parmsOf(PDFLib, dict, value) {
  const { PDFDict, PDFName, PDFNumber } = PDFLib;
  const parms = {};
  const d = dict.context.lookup(value);
  if (!(d instanceof PDFDict)) return parms;
  for (const key of ["Predictor", "Colors", "BitsPerComponent", "Columns", "EarlyChange"]) {
    const v = d.lookup(PDFName.of(key));
    if (v instanceof PDFNumber) parms[key] = v.asNumber();
  }
  return parms;
}

// The filters of a stream dictionary (or of an inline picture's, under the abbreviated keys
// too), outermost first: [{name, parms}], every name in full, "?" for one that is no name.
export function filterChain(PDFLib, dict, inline = false) {
  const { PDFName, PDFArray } = PDFLib;
  const pick = (full, short) => dict.lookup(PDFName.of(full)) ?? (inline ? dict.lookup(PDFName.of(short)) : undefined);
  const f = pick("Filter", "F");
  const p = pick("DecodeParms", "DP");
  const names = f instanceof PDFArray ? f.asArray().map((v) => dict.context.lookup(v)) : f ? [f] : [];
  const parms = p instanceof PDFArray ? p.asArray() : [p];
  return names.map((n, i) => ({
    name: n instanceof PDFName ? fullFilterName(n.decodeText()) : "?",
    parms: parmsOf(PDFLib, dict, parms[i]),
  }));
}

export const filtersOf = (PDFLib, dict) => filterChain(PDFLib, dict).map((f) => f.name);

const PICTURE_KINDS = { DCTDecode: "jpeg", JPXDecode: "jpx" };

// The picture file a filter chain ends in, JPEG or JPEG 2000: {kind, data, plain}, `data` the
// bytes with the filters before the picture coding decoded (null when one of those is none
// this reads), `plain` whether nothing came before it; null for no such chain.
export async function pictureIn(chain, bytes, budget) {
  const last = chain[chain.length - 1];
  const kind = last && PICTURE_KINDS[last.name];
  if (!kind) return null;
  const before = chain.slice(0, -1);
  if (before.some((f) => PICTURE_FILTERS.includes(f.name))) return { kind, data: null, plain: false };
  return { kind, data: await decodeFilters(before, bytes, budget), plain: before.length === 0 };
}

export const pictureOf = (PDFLib, stream, budget) => pictureIn(filterChain(PDFLib, stream.dict), stream.contents, budget);

// Whether bytes start as zlib data does: deflate method, a valid header check.
const zlibHead = (b) => b.length >= 2 && (b[0] & 0x0f) === 8 && (b[0] >> 4) <= 7 && ((b[0] << 8) | b[1]) % 31 === 0;

// The decoded bytes of a stream as a reader of metadata reads them: through every filter but a
// picture coding, inflated also when unfiltered but zlib data all the same (a misspelt or
// missing filter hides nothing from someone who inflates it); null when a filter is none this
// reads.
export async function decodedStream(PDFLib, stream, budget) {
  const chain = filterChain(PDFLib, stream.dict);
  if (chain.length === 0) return zlibHead(stream.contents) ? inflateAll(stream.contents, budget) : stream.contents;
  return decodeFilters(chain, stream.contents, budget);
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
