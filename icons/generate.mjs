// Draws the application icon at every size as PNG: a dark rounded square with a gold open ring.
// Run: node icons/generate.mjs (writes icons/corvelline-<size>.png).
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";
import { fileURLToPath } from "node:url";

const SIZES = [16, 24, 32, 48, 64, 128, 256];
const BG = [21, 25, 30];
const RING = [217, 164, 65];

function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "ascii");
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

// Coverage of one point: 0 outside, 1 = background, 2 = ring.
function shade(x, y) {
  const r = 0.22; // corner radius
  const dx = Math.max(Math.abs(x - 0.5) - (0.5 - r), 0);
  const dy = Math.max(Math.abs(y - 0.5) - (0.5 - r), 0);
  if (dx * dx + dy * dy > r * r) return 0;
  const d = Math.hypot(x - 0.5, y - 0.5);
  const angle = Math.atan2(y - 0.5, x - 0.5);
  const gap = Math.abs(angle) < 0.75; // opening to the right
  if (d > 0.22 && d < 0.33 && !gap) return 2;
  if (d < 0.075) return 2;
  return 1;
}

function png(size) {
  const ss = 4;
  const rows = [];
  for (let py = 0; py < size; py++) {
    const row = Buffer.alloc(1 + size * 4);
    for (let px = 0; px < size; px++) {
      let bg = 0, ring = 0;
      for (let sy = 0; sy < ss; sy++)
        for (let sx = 0; sx < ss; sx++) {
          const v = shade((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size);
          if (v === 1) bg++;
          if (v === 2) ring++;
        }
      const n = ss * ss, cover = bg + ring;
      const o = 1 + px * 4;
      for (let ch = 0; ch < 3; ch++)
        row[o + ch] = cover ? Math.round((BG[ch] * bg + RING[ch] * ring) / cover) : 0;
      row[o + 3] = Math.round((255 * cover) / n);
    }
    rows.push(row);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(Buffer.concat(rows), { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const dir = fileURLToPath(new URL(".", import.meta.url));
for (const size of SIZES) writeFileSync(`${dir}corvelline-${size}.png`, png(size));
