// The chunks of a PNG file and the file without its metadata chunks (text, Exif, time); the
// picture's chunks are kept byte for byte. One pass over the bytes.
const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const METADATA = new Set(["tEXt", "zTXt", "iTXt", "eXIf", "tIME"]);

export const isPng = (b) => b.length >= 8 && SIGNATURE.every((v, i) => b[i] === v);

// {ok, chunks}: {type, start, end} of every chunk up to IEND; ok false when the bytes are no PNG.
function chunks(bytes) {
  const list = [];
  if (!isPng(bytes)) return { ok: false, chunks: list };
  for (let at = 8; at + 12 <= bytes.length; ) {
    const len = ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;
    const end = at + 12 + len;
    if (end > bytes.length) return { ok: false, chunks: list };
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    list.push({ type, start: at, end });
    if (type === "IEND") return { ok: true, chunks: list };
    at = end;
  }
  return { ok: false, chunks: list };
}

// The types of the metadata chunks a PNG holds (and "trailing" for bytes past its end); null
// when the bytes are no PNG.
export function pngMetadata(bytes) {
  const { ok, chunks: list } = chunks(bytes);
  if (!ok) return null;
  const left = new Set(list.filter((c) => METADATA.has(c.type)).map((c) => c.type));
  if (list[list.length - 1].end < bytes.length) left.add("trailing");
  return [...left];
}

// The PNG without its metadata chunks and trailing bytes; the same array when there is nothing
// to drop; null when the bytes are no PNG.
export function stripPng(bytes) {
  const { ok, chunks: list } = chunks(bytes);
  if (!ok) return null;
  const kept = list.filter((c) => !METADATA.has(c.type));
  if (kept.length === list.length && list[list.length - 1].end === bytes.length) return bytes;
  const out = new Uint8Array(8 + kept.reduce((n, c) => n + c.end - c.start, 0));
  out.set(SIGNATURE);
  let at = 8;
  for (const c of kept) {
    out.set(bytes.subarray(c.start, c.end), at);
    at += c.end - c.start;
  }
  return out;
}
