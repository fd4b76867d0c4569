// The JPEG segment walker on the shapes a camera or a hostile file gives it.
import { test } from "node:test";
import assert from "node:assert/strict";

import { stripJpeg } from "./jpegmeta.js";
import { segment } from "./pdfmeta.fixtures.mjs";

const b = (...parts) => Buffer.concat(parts.map((p) => (typeof p === "string" ? Buffer.from(p, "latin1") : Buffer.from(p))));
const SOI = [0xff, 0xd8];
const EOI = [0xff, 0xd9];
const frame = segment(0xc0, "\x08\0\x01\0\x01\x01\x01\x11\0");
const scan = segment(0xda, "\x01\x01\0\0\x3f\0");
// Entropy-coded data with a stuffed 0xFF, a restart marker and fill bytes before the next marker.
const data = [0x12, 0xff, 0x00, 0x34, 0xff, 0xd0, 0x56, 0xff, 0xff];
const exif = segment(0xe1, "Exif\0\0GPS 52.52 N");

test("metadata segments go wherever they stand; the picture's bytes stay in order", () => {
  const cases = [
    ["before the frame", b(SOI, segment(0xe0, "JFIF\0"), exif, frame, scan, data, EOI), b(SOI, segment(0xe0, "JFIF\0"), frame, scan, data, EOI)],
    ["between two scans, after stuffed bytes and a restart", b(SOI, frame, scan, data, exif, scan, data, EOI), b(SOI, frame, scan, data, scan, data, EOI)],
    ["a comment, IPTC, another vendor's APPn and a non-profile APP2", b(SOI, segment(0xfe, "hi"), segment(0xed, "8BIM"), segment(0xec, "Ducky"), segment(0xe2, "MPF\0"), frame, EOI), b(SOI, frame, EOI)],
    ["the colour profile and Adobe's transform stay", b(SOI, segment(0xe2, "ICC_PROFILE\0x"), segment(0xee, "Adobe"), frame, EOI), null],
    ["fill bytes before a marker stay; the profile behind them is still known", b(SOI, [0xff], exif, [0xff, 0xff], segment(0xe2, "ICC_PROFILE\0x"), frame, EOI), b(SOI, [0xff], [0xff, 0xff], segment(0xe2, "ICC_PROFILE\0x"), frame, EOI)],
    ["bytes after the end of the picture", b(SOI, frame, scan, data, EOI, "Exif trailer"), b(SOI, frame, scan, data, EOI)],
    ["cut off inside the scan", b(SOI, exif, frame, scan, [1, 2, 3]), b(SOI, frame, scan, [1, 2, 3])],
  ];
  for (const [name, input, want] of cases) assert.deepEqual(Buffer.from(stripJpeg(new Uint8Array(input))), want ?? input, name);
});

test("bytes that are not a JPEG are not taken apart", () => {
  for (const input of [b("GIF89a"), b(SOI, "no marker"), b(SOI, [0xff, 0xe1, 0, 1]), b(SOI, SOI), b([0xff])]) {
    assert.equal(stripJpeg(new Uint8Array(input)), null, input.toString("hex"));
  }
});

// As the page's linear test does: 100 kB of each shape well within a bound only a quadratic pass would miss.
test("hostile runs take the walker and the XMP search one pass", async () => {
  const { holdsXmpMark, xmpSearch } = await import("./pdfstreams.js");
  const SIZE = 100_000;
  const fill = (...unit) => {
    const out = new Uint8Array(SIZE);
    for (let i = 0; i < SIZE; i++) out[i] = unit[i % unit.length];
    return out;
  };
  const shapes = [
    ["fill bytes", b(SOI, fill(0xff))],
    ["stuffed bytes in a scan", b(SOI, scan, fill(0xff, 0x00))],
    ["restarts in a scan", b(SOI, scan, fill(0xff, 0xd0))],
    ["empty segments", b(SOI, fill(0xff, 0xfe, 0x00, 0x02))],
    ["near-marks", fill(...Buffer.from("<?xpacke"))],
    ["mark starts", fill(0x3c)],
  ];
  for (const [name, input] of shapes) {
    const t0 = process.cpuUsage();
    stripJpeg(input);
    holdsXmpMark(input);
    const search = xmpSearch();
    for (let at = 0; at < input.length; at += 4093) search.push(input.subarray(at, at + 4093));
    const { user, system } = process.cpuUsage(t0);
    assert.ok((user + system) / 1000 < 2000, `${name}: CPU time`);
  }
});
