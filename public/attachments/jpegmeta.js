// The segments of a JPEG file, as a PDF carries it unchanged in a DCTDecode stream, and the file
// without its metadata segments. Segments are dropped whole; the compressed picture data is kept
// byte for byte. One pass over the bytes.

const SOI = 0xd8;
const EOI = 0xd9;
const SOS = 0xda;
const APP0 = 0xe0;
const APP2 = 0xe2;
const APP14 = 0xee;
const COM = 0xfe;
const ICC = "ICC_PROFILE\0";

const isRst = (m) => m >= 0xd0 && m <= 0xd7;
const isApp = (m) => m >= 0xe0 && m <= 0xef;

const startsWith = (bytes, at, text) => {
  if (at + text.length > bytes.length) return false;
  for (let i = 0; i < text.length; i++) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
};

// {ok, segments, end}: every marker segment up to the end of image (or of the bytes), as
// numbers marker, start, end one after the other; `end` is where the picture ends, past it only
// trailing bytes. ok is false when the bytes are not a JPEG file (no start of image, or no
// marker where one must be).
export function jpegSegments(bytes) {
  const n = bytes.length;
  const segments = [];
  if (n < 2 || bytes[0] !== 0xff || bytes[1] !== SOI) return { ok: false, segments, end: n };
  let pos = 2;
  while (pos < n) {
    if (bytes[pos] !== 0xff) return { ok: false, segments, end: n };
    while (pos + 1 < n && bytes[pos + 1] === 0xff) pos++; // fill bytes, kept before the next marker
    const start = pos;
    if (pos + 1 >= n) break;
    const marker = bytes[pos + 1];
    if (marker === EOI) return { ok: true, segments, end: pos + 2 };
    if (marker === SOI || marker === 0) return { ok: false, segments, end: n };
    if (isRst(marker) || marker === 0x01) {
      pos += 2;
      continue;
    }
    const len = pos + 3 < n ? (bytes[pos + 2] << 8) | bytes[pos + 3] : 0;
    if (len < 2) return { ok: false, segments, end: n };
    const end = Math.min(n, pos + 2 + len);
    segments.push(marker, start, end);
    pos = end;
    if (marker !== SOS) continue;
    // Entropy-coded data runs to the next marker that is not a stuffed byte or a restart.
    while (pos < n) {
      if (bytes[pos] === 0xff && pos + 1 < n) {
        const next = bytes[pos + 1];
        if (next !== 0 && next !== 0xff && !isRst(next)) break;
        pos += next === 0xff ? 1 : 2;
      } else pos++;
    }
  }
  return { ok: true, segments, end: n };
}

// Segments a decoder needs, besides the frame, tables and scans: JFIF (APP0), the colour profile
// (APP2 ICC_PROFILE) and Adobe's colour transform (APP14). Every other APPn and every comment
// is metadata (APP1 Exif and XMP, APP13 Photoshop/IPTC, COM).
export function isMetadataSegment(bytes, marker, start) {
  if (marker === COM) return true;
  if (!isApp(marker)) return false;
  if (marker === APP0 || marker === APP14) return false;
  if (marker === APP2) return !startsWith(bytes, start + 4, ICC);
  return true;
}

// The [start, end] ranges of the metadata segments of a walk, one after the other.
function metadataRanges(bytes, segments) {
  const out = [];
  for (let i = 0; i < segments.length; i += 3) if (isMetadataSegment(bytes, segments[i], segments[i + 1])) out.push(segments[i + 1], segments[i + 2]);
  return out;
}

// The metadata left in a JPEG: the markers of its metadata segments and "trailing" when bytes
// follow its end of image; null when the bytes are not a JPEG.
export function jpegMetadata(bytes) {
  const { ok, segments, end } = jpegSegments(bytes);
  if (!ok) return null;
  const left = new Set();
  for (let i = 0; i < segments.length; i += 3) if (isMetadataSegment(bytes, segments[i], segments[i + 1])) left.add(`0x${segments[i].toString(16)}`);
  if (end < bytes.length) left.add("trailing");
  return [...left];
}

function* pairs(list) {
  for (let i = 0; i < list.length; i += 2) yield [list[i], list[i + 1]];
}

// The JPEG without its metadata segments and without anything after its end of image; the same
// array when there is nothing to drop; null when the bytes are not a JPEG.
export function stripJpeg(bytes) {
  const { ok, segments, end } = jpegSegments(bytes);
  if (!ok) return null;
  const dropped = metadataRanges(bytes, segments);
  if (dropped.length === 0 && end === bytes.length) return bytes;
  let size = end;
  for (const [start, stop] of pairs(dropped)) size -= stop - start;
  const out = new Uint8Array(size);
  let at = 0;
  let from = 0;
  for (const [start, stop] of pairs(dropped)) {
    if (start > from) out.set(bytes.subarray(from, start), at);
    at += start - from;
    from = stop;
  }
  out.set(bytes.subarray(from, end), at);
  return out;
}
