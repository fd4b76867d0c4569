// An OpenDocument file (a zip archive) without its metadata: meta.xml emptied, the authors and
// dates of comments and tracked changes emptied in its XML parts, its JPEG and PNG pictures
// without their metadata, every entry's time the zip epoch and no entry comments or extra
// fields; and what such a file still holds. Archives that are split, ZIP64 or encrypted are
// not read. Each entry is read once; compressed ones are inflated within the byte budget.
import { inflateAll } from "./inflate.js";
import { jpegMetadata, stripJpeg } from "./jpegmeta.js";
import { isPng, pngMetadata, stripPng } from "./pngmeta.js";
import { latin1 } from "./pdfstreams.js";
import { concatBytes } from "./bytes.js";

const LOCAL = 0x04034b50;
const CENTRAL = 0x02014b50;
const END = 0x06054b50;
const STORED = 0;
const DEFLATED = 8;
// 1980-01-01 00:00:00, the earliest time a zip entry can hold.
const ZIP_EPOCH_DATE = 0x21;
const META = "meta.xml";
const EMPTY_META = '<?xml version="1.0" encoding="UTF-8"?>\n<office:document-meta xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" office:version="1.3"><office:meta/></office:document-meta>';
const PERSON_FIELD = /<dc:(creator|date)>[^<]+<\/dc:\1>/;
const PERSON = new RegExp(PERSON_FIELD.source, "g");
const holdsPerson = (text) => PERSON_FIELD.test(text);
const metaLeft = (text) => /<office:meta>(?!\s*<\/office:meta>)/.test(text);
const utf8 = new TextEncoder();
const textDecoder = new TextDecoder("utf-8");

const u16 = (b, at) => b[at] | (b[at + 1] << 8);
const u32 = (b, at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// Whether the bytes are an OpenDocument file: a zip whose first entry is its stored mimetype.
export function isOdf(bytes) {
  return bytes.length > 38 && u32(bytes, 0) === LOCAL && latin1(bytes.subarray(30, 38)) === "mimetype" && latin1(bytes.subarray(38, 73)).startsWith("application/vnd.oasis.opendocument");
}

// The entries of the archive's central directory, {name, method, flags, time, date, crc, size,
// data} with `data` the entry's stored bytes; null for an archive not read here.
function entries(bytes) {
  const n = bytes.length;
  let end = -1;
  for (let at = n - 22; at >= Math.max(0, n - 22 - 65535); at--) {
    if (u32(bytes, at) === END) {
      end = at;
      break;
    }
  }
  if (end < 0 || u16(bytes, end + 4) !== 0 || u16(bytes, end + 6) !== 0) return null;
  const count = u16(bytes, end + 10);
  const list = [];
  for (let i = 0, at = u32(bytes, end + 16); i < count; i++) {
    if (at + 46 > n || u32(bytes, at) !== CENTRAL) return null;
    const flags = u16(bytes, at + 8);
    const method = u16(bytes, at + 10);
    const csize = u32(bytes, at + 20);
    const nameLength = u16(bytes, at + 28);
    const local = u32(bytes, at + 42);
    if (flags & 1 || csize === 0xffffffff || local === 0xffffffff || (method !== STORED && method !== DEFLATED)) return null;
    if (local + 30 > n || u32(bytes, local) !== LOCAL) return null;
    const dataStart = local + 30 + u16(bytes, local + 26) + u16(bytes, local + 28);
    if (dataStart + csize > n) return null;
    list.push({
      name: textDecoder.decode(bytes.subarray(at + 46, at + 46 + nameLength)),
      nameBytes: bytes.subarray(at + 46, at + 46 + nameLength),
      method,
      flags,
      time: u16(bytes, at + 12),
      date: u16(bytes, at + 14),
      crc: u32(bytes, at + 16),
      size: u32(bytes, at + 24),
      data: bytes.subarray(dataStart, dataStart + csize),
      extra: u16(bytes, at + 30) + u16(bytes, at + 32),
    });
    at += 46 + nameLength + u16(bytes, at + 30) + u16(bytes, at + 32);
  }
  return list;
}

async function deflateRaw(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream("deflate-raw"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

const content = (entry, budget) => (entry.method === STORED ? entry.data : inflateAll(entry.data, budget, "deflate-raw"));
const isXml = (name) => name.endsWith(".xml");

// An entry's cleaned content, or null when it stays as it is.
async function cleanedEntry(entry, budget) {
  if (entry.name === META) return utf8.encode(EMPTY_META);
  if (!isXml(entry.name) && entry.size === 0) return null;
  const bytes = await content(entry, budget);
  if (isXml(entry.name)) {
    const text = textDecoder.decode(bytes);
    const cleaned = text.replace(PERSON, "<dc:$1></dc:$1>");
    return cleaned === text ? null : utf8.encode(cleaned);
  }
  const stripped = bytes[0] === 0xff && bytes[1] === 0xd8 ? stripJpeg(bytes) : isPng(bytes) ? stripPng(bytes) : null;
  return stripped && stripped !== bytes ? stripped : null;
}

function header(signature, fields, name) {
  const out = new Uint8Array(fields.reduce((n, [, size]) => n + size, 4) + name.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, signature, true);
  let at = 4;
  for (const [value, size] of fields) {
    if (size === 2) view.setUint16(at, value, true);
    else view.setUint32(at, value, true);
    at += size;
  }
  out.set(name, at);
  return out;
}

// The archive without its metadata; null when it is not read here.
export async function cleanOdf(bytes, budget) {
  const list = entries(bytes);
  if (!list) return null;
  const parts = [];
  const central = [];
  let offset = 0;
  for (const entry of list) {
    const cleaned = await cleanedEntry(entry, budget);
    const e = cleaned ? { ...entry, method: DEFLATED, crc: crc32(cleaned), size: cleaned.length, data: await deflateRaw(cleaned) } : entry;
    const flags = e.flags & 0x0800; // keeps only "the name is UTF-8"
    const common = [[20, 2], [flags, 2], [e.method, 2], [0, 2], [ZIP_EPOCH_DATE, 2], [e.crc, 4], [e.data.length, 4], [e.size, 4], [e.nameBytes.length, 2], [0, 2]];
    const local = header(LOCAL, common, e.nameBytes);
    central.push(header(CENTRAL, [[20, 2], ...common, [0, 2], [0, 2], [0, 2], [0, 4], [offset, 4]], e.nameBytes));
    parts.push(local, e.data);
    offset += local.length + e.data.length;
  }
  const size = central.reduce((n, c) => n + c.length, 0);
  const end = header(END, [[0, 2], [0, 2], [list.length, 2], [list.length, 2], [size, 4], [offset, 4], [0, 2]], new Uint8Array(0));
  return concatBytes([...parts, ...central, end]);
}

// The metadata an OpenDocument file still holds, as short texts; null when it is not read here.
export async function odfMetadata(bytes, budget) {
  const list = entries(bytes);
  if (!list) return null;
  const left = new Set();
  for (const entry of list) {
    if (entry.time !== 0 || entry.date !== ZIP_EPOCH_DATE) left.add("entry times");
    if (entry.extra > 0) left.add("entry extra fields");
    if (!isXml(entry.name) && entry.size === 0) continue;
    const data = await content(entry, budget);
    if (entry.name === META) {
      if (metaLeft(textDecoder.decode(data))) left.add("meta.xml");
    } else if (isXml(entry.name)) {
      if (holdsPerson(textDecoder.decode(data))) left.add(`authors or dates in ${entry.name}`);
    } else {
      const found = data[0] === 0xff && data[1] === 0xd8 ? jpegMetadata(data) : isPng(data) ? pngMetadata(data) : [];
      if (found === null || found.length > 0) left.add(`picture metadata in ${entry.name}`);
    }
  }
  return [...left];
}
