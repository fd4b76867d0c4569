// The boxes of a JPEG 2000 file, as a PDF carries it in a JPXDecode stream, and the file without
// its metadata: every top-level box but those a decoder needs, and the comments of the
// codestream's main header. The coded picture is kept byte for byte. One pass over the bytes.
import { concatBytes } from "./bytes.js";

// Boxes a decoder needs: signature, file type, reader requirements, header, codestream and
// the extended format's codestream and layer headers. Every other box is metadata or a
// reference out (uuid boxes with Exif, IPTC or XMP, xml, intellectual property, labels, …).
const KEPT = new Set(["jP  ", "ftyp", "rreq", "jp2h", "jp2c", "jpch", "jplh"]);
const JP2C = "jp2c";
const SOC = 0x4f;
const SOT = 0x90;
const COM = 0x64;

const u32 = (b, at) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
const typeAt = (b, at) => String.fromCharCode(b[at], b[at + 1], b[at + 2], b[at + 3]);

// {ok, boxes}: the top-level boxes as {type, start, body, end}; ok false when the bytes are no
// box file (a bare codestream is read by `codestreamComments`).
function boxes(bytes) {
  const n = bytes.length;
  const list = [];
  for (let at = 0; at < n; ) {
    if (at + 8 > n) return { ok: false, boxes: list };
    let size = u32(bytes, at);
    let body = at + 8;
    if (size === 1) {
      if (at + 16 > n || u32(bytes, at + 8) !== 0) return { ok: false, boxes: list };
      size = u32(bytes, at + 12);
      body = at + 16;
    } else if (size === 0) size = n - at;
    if (size < body - at || at + size > n) return { ok: false, boxes: list };
    list.push({ type: typeAt(bytes, at + 4), start: at, body, end: at + size });
    at += size;
  }
  return { ok: list.length > 0 && list[0].type === "jP  ", boxes: list };
}

const isCodestream = (b) => b.length >= 4 && b[0] === 0xff && b[1] === SOC && b[2] === 0xff;

// {ok, comments}: the [start, end] ranges of the comment segments of a codestream's main
// header, one after the other.
function codestreamComments(bytes) {
  const comments = [];
  if (!isCodestream(bytes)) return { ok: false, comments };
  for (let at = 2; at + 4 <= bytes.length; ) {
    if (bytes[at] !== 0xff) return { ok: false, comments };
    const marker = bytes[at + 1];
    if (marker === SOT) return { ok: true, comments };
    const end = at + 2 + ((bytes[at + 2] << 8) | bytes[at + 3]);
    if (end < at + 4 || end > bytes.length) return { ok: false, comments };
    if (marker === COM) comments.push(at, end);
    at = end;
  }
  return { ok: false, comments };
}

function without(bytes, ranges) {
  let size = bytes.length;
  for (let i = 0; i < ranges.length; i += 2) size -= ranges[i + 1] - ranges[i];
  const out = new Uint8Array(size);
  let at = 0;
  let from = 0;
  for (let i = 0; i < ranges.length; i += 2) {
    out.set(bytes.subarray(from, ranges[i]), at);
    at += ranges[i] - from;
    from = ranges[i + 1];
  }
  out.set(bytes.subarray(from), at);
  return out;
}

function box(type, body) {
  const out = new Uint8Array(8 + body.length);
  const size = out.length;
  out.set([size >>> 24, (size >> 16) & 255, (size >> 8) & 255, size & 255], 0);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(body, 8);
  return out;
}

// The metadata a JPEG 2000 file holds: the types of its dropped boxes and "comment" for a
// codestream comment; null when the bytes are no JPEG 2000 file.
export function jp2Metadata(bytes) {
  if (isCodestream(bytes)) {
    const { ok, comments } = codestreamComments(bytes);
    return ok ? (comments.length ? ["comment"] : []) : null;
  }
  const { ok, boxes: list } = boxes(bytes);
  if (!ok) return null;
  const left = new Set();
  for (const b of list) {
    if (!KEPT.has(b.type)) left.add(`box ${JSON.stringify(b.type)}`);
    else if (b.type === JP2C) {
      const { ok: read, comments } = codestreamComments(bytes.subarray(b.body, b.end));
      if (!read) return null;
      if (comments.length) left.add("comment");
    }
  }
  return [...left];
}

// The file without its metadata boxes and comments; the same array when there is nothing to
// drop; null when the bytes are no JPEG 2000 file.
export function stripJp2(bytes) {
  if (isCodestream(bytes)) {
    const { ok, comments } = codestreamComments(bytes);
    if (!ok) return null;
    return comments.length ? without(bytes, comments) : bytes;
  }
  const { ok, boxes: list } = boxes(bytes);
  if (!ok) return null;
  const parts = [];
  let changed = false;
  for (const b of list) {
    if (!KEPT.has(b.type)) {
      changed = true;
      continue;
    }
    if (b.type !== JP2C) {
      parts.push(bytes.subarray(b.start, b.end));
      continue;
    }
    const code = bytes.subarray(b.body, b.end);
    const { ok: read, comments } = codestreamComments(code);
    if (!read) return null;
    if (comments.length === 0) parts.push(bytes.subarray(b.start, b.end));
    else {
      changed = true;
      parts.push(box(JP2C, without(code, comments)));
    }
  }
  return changed ? concatBytes(parts) : bytes;
}
