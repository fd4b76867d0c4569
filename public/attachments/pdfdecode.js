// The PDF stream filters a metadata reader must see through: their abbreviated names, and the
// decoders of the ones that are no picture coding (ASCII hex, ASCII85, deflate, LZW, run
// length, with deflate's and LZW's predictors). Each decoder reads its input once; damaged data
// ends the output where a reader's decoding would stop. Decoded bytes count against a budget.
import { concatBytes } from "./bytes.js";
import { InflateBudgetError, inflateAll } from "./inflate.js";

const ABBREVIATED = {
  AHx: "ASCIIHexDecode",
  A85: "ASCII85Decode",
  LZW: "LZWDecode",
  Fl: "FlateDecode",
  RL: "RunLengthDecode",
  CCF: "CCITTFaxDecode",
  DCT: "DCTDecode",
};
export const fullFilterName = (name) => ABBREVIATED[name] || name;

// Filters that code pictures; the cleaner reads the JPEG and JPEG 2000 ones.
export const PICTURE_FILTERS = ["DCTDecode", "JPXDecode", "JBIG2Decode", "CCITTFaxDecode"];

const isSpace = (b) => b === 0x20 || b === 0x0a || b === 0x0d || b === 0x09 || b === 0x0c || b === 0x00;

function spend(budget, n) {
  budget.left -= n;
  if (budget.left < 0) throw new InflateBudgetError("its streams inflate past the limit");
}

export function asciiHex(bytes) {
  const out = new Uint8Array((bytes.length >> 1) + 1);
  let n = 0;
  let high = -1;
  for (const b of bytes) {
    if (b === 0x3e) break;
    if (isSpace(b)) continue;
    const d = b >= 0x30 && b <= 0x39 ? b - 0x30 : (b | 0x20) >= 0x61 && (b | 0x20) <= 0x66 ? (b | 0x20) - 0x57 : -1;
    if (d < 0) break;
    if (high < 0) high = d;
    else {
      out[n++] = (high << 4) | d;
      high = -1;
    }
  }
  if (high >= 0) out[n++] = high << 4;
  return out.subarray(0, n);
}

export function ascii85(bytes) {
  let zeros = 0;
  for (const b of bytes) if (b === 0x7a) zeros++;
  const out = new Uint8Array(Math.ceil(bytes.length * 0.8) + 4 * zeros + 8);
  let n = 0;
  const group = [];
  const flush = (count) => {
    let v = 0;
    for (let i = 0; i < 5; i++) v = v * 85 + (i < group.length ? group[i] : 84);
    for (let i = 0; i < count; i++) out[n++] = (v >>> (24 - 8 * i)) & 255;
    group.length = 0;
  };
  for (let at = 0; at < bytes.length; at++) {
    const b = bytes[at];
    if (b === 0x7e) break;
    if (isSpace(b)) continue;
    if (b === 0x7a && group.length === 0) {
      n += 4;
      continue;
    }
    if (b < 0x21 || b > 0x75) break;
    group.push(b - 0x21);
    if (group.length === 5) flush(4);
  }
  if (group.length > 1) flush(group.length - 1);
  return out.subarray(0, n);
}

export function runLength(bytes, budget) {
  const parts = [];
  for (let at = 0; at < bytes.length; ) {
    const len = bytes[at++];
    if (len === 128) break;
    const piece = len < 128 ? bytes.subarray(at, at + len + 1) : new Uint8Array(257 - len).fill(bytes[at] ?? 0);
    at += len < 128 ? len + 1 : 1;
    spend(budget, piece.length);
    parts.push(piece);
  }
  return concatBytes(parts);
}

export function lzw(bytes, early, budget) {
  const prefix = new Int32Array(4096);
  const suffix = new Uint8Array(4096);
  const length = new Uint16Array(4096);
  for (let i = 0; i < 256; i++) {
    prefix[i] = -1;
    suffix[i] = i;
    length[i] = 1;
  }
  const parts = [];
  let next = 258;
  let width = 9;
  let previous = -1;
  let acc = 0;
  let bits = 0;
  const root = (code) => {
    let c = code;
    while (prefix[c] >= 0) c = prefix[c];
    return suffix[c];
  };
  const emit = (code) => {
    const piece = new Uint8Array(length[code]);
    for (let c = code, i = piece.length - 1; i >= 0; c = prefix[c], i--) piece[i] = suffix[c];
    spend(budget, piece.length);
    parts.push(piece);
  };
  for (const b of bytes) {
    acc = ((acc << 8) | b) & 0xffffff;
    bits += 8;
    while (bits >= width) {
      bits -= width;
      const code = (acc >>> bits) & ((1 << width) - 1);
      if (code === 256) {
        next = 258;
        width = 9;
        previous = -1;
        continue;
      }
      if (code === 257) return concatBytes(parts);
      if (previous < 0) {
        if (code > 255) return concatBytes(parts);
      } else {
        if (code > next) return concatBytes(parts);
        if (next < 4096) {
          suffix[next] = root(code < next ? code : previous);
          prefix[next] = previous;
          length[next] = length[previous] + 1;
          next++;
        } else if (code === next) return concatBytes(parts);
      }
      emit(code);
      previous = code;
      if (next + early >= 1 << width && width < 12) width++;
    }
  }
  return concatBytes(parts);
}


const paeth = (a, b, c) => {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
};

// The bytes before a predictor was applied; null for a predictor no decoder here knows.
export function unpredict(bytes, parms) {
  const predictor = parms.Predictor ?? 1;
  if (predictor <= 1) return bytes;
  const colors = parms.Colors ?? 1;
  const bpc = parms.BitsPerComponent ?? 8;
  const columns = parms.Columns ?? 1;
  const pixel = Math.max(1, Math.ceil((colors * bpc) / 8));
  const row = Math.ceil((colors * bpc * columns) / 8);
  if (!(row > 0) || row > 1 << 24) return null;
  if (predictor === 2) {
    if (bpc !== 8) return null;
    const out = bytes.slice();
    for (let at = 0; at < out.length; at += row) for (let i = pixel; i < row && at + i < out.length; i++) out[at + i] = (out[at + i] + out[at + i - pixel]) & 255;
    return out;
  }
  if (predictor < 10) return null;
  const rows = Math.floor(bytes.length / (row + 1));
  const out = new Uint8Array(rows * row);
  for (let r = 0; r < rows; r++) {
    const type = bytes[r * (row + 1)];
    const src = r * (row + 1) + 1;
    const at = r * row;
    for (let i = 0; i < row; i++) {
      const left = i >= pixel ? out[at + i - pixel] : 0;
      const up = r > 0 ? out[at + i - row] : 0;
      const corner = r > 0 && i >= pixel ? out[at + i - row - pixel] : 0;
      const x = bytes[src + i];
      const v = type === 1 ? x + left : type === 2 ? x + up : type === 3 ? x + ((left + up) >> 1) : type === 4 ? x + paeth(left, up, corner) : x;
      out[at + i] = v & 255;
    }
  }
  return out;
}

// One filter's output; null when no decoder here reads it.
async function decodeOne(name, parms, bytes, budget) {
  switch (name) {
    case "ASCIIHexDecode":
      return asciiHex(bytes);
    case "ASCII85Decode":
      return ascii85(bytes);
    case "RunLengthDecode":
      return runLength(bytes, budget);
    case "FlateDecode":
      return unpredict(await inflateAll(bytes, budget), parms);
    case "LZWDecode":
      return unpredict(lzw(bytes, parms.EarlyChange ?? 1, budget), parms);
    default:
      return null;
  }
}

// The bytes under a list of filters ({name, parms}, outermost first); null when one of them is
// none that a decoder here reads.
export async function decodeFilters(chain, bytes, budget) {
  let data = bytes;
  for (const { name, parms } of chain) {
    data = await decodeOne(name, parms, data, budget);
    if (data === null) return null;
  }
  return data;
}
