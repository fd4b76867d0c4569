// Reads the 8-bit RGB(A) PNG files the window's screenshots are, to compare parts of two of them.
import { inflateSync } from "node:zlib";

export function decodePng(base64) {
  const b = Buffer.from(base64, "base64");
  let width = 0, height = 0, channels = 0;
  const data = [];
  for (let p = 8; p + 8 <= b.length; ) {
    const len = b.readUInt32BE(p);
    const type = b.toString("latin1", p + 4, p + 8);
    const chunk = b.subarray(p + 8, p + 8 + len);
    if (type === "IHDR") {
      width = chunk.readUInt32BE(0);
      height = chunk.readUInt32BE(4);
      if (chunk[8] !== 8 || chunk[12] !== 0 || (chunk[9] !== 2 && chunk[9] !== 6)) throw new Error("not an 8-bit RGB(A) PNG without interlace");
      channels = chunk[9] === 6 ? 4 : 3;
    } else if (type === "IDAT") data.push(chunk);
    p += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const px = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const i = y * stride + x;
      const a = raw[y * (stride + 1) + 1 + x];
      const l = x >= channels ? px[i - channels] : 0;
      const u = y ? px[i - stride] : 0;
      const ul = y && x >= channels ? px[i - stride - channels] : 0;
      let v = a;
      if (filter === 1) v = a + l;
      else if (filter === 2) v = a + u;
      else if (filter === 3) v = a + ((l + u) >> 1);
      else if (filter === 4) {
        const e = l + u - ul, pa = Math.abs(e - l), pb = Math.abs(e - u), pc = Math.abs(e - ul);
        v = a + (pa <= pb && pa <= pc ? l : pb <= pc ? u : ul);
      }
      px[i] = v & 255;
    }
  }
  return { width, height, channels, px };
}

// The number of pixels in the rectangle {x, y, w, h} whose colour differs between two screenshots.
export function differingPixels(a, b, { x, y, w, h }) {
  let n = 0;
  for (let r = Math.max(0, y); r < Math.min(a.height, y + h); r++)
    for (let c = Math.max(0, x); c < Math.min(a.width, x + w); c++) {
      const i = (r * a.width + c) * a.channels;
      const j = (r * b.width + c) * b.channels;
      if (a.px[i] !== b.px[j] || a.px[i + 1] !== b.px[j + 1] || a.px[i + 2] !== b.px[j + 2]) n++;
    }
  return n;
}
