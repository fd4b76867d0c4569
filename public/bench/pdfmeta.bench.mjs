// Times the PDF metadata cleaner (not a test): a 10 MB file with 50 camera photos embedded as
// they are, each with a 16 kB EXIF block and an XMP packet, cleaned and read back by pdf.js.
//   node public/bench/pdfmeta.bench.mjs [cleaner module, default ../attachments/pdfmeta.js]
// The photos are the intake's small JPEG with its scan data replaced by random bytes (stuffed as
// a JPEG encoder stuffs them): the cleaner walks the segments and copies the data, nothing decodes.
import { randomBytes } from "node:crypto";
import { performance } from "node:perf_hooks";
import { pathToFileURL } from "node:url";
import { resolve } from "node:path";
import * as PDFLib from "pdf-lib";

import { photo, reopen, segment, textDoc, xmpPacket } from "../attachments/pdfmeta.fixtures.mjs";

const modulePath = process.argv[2] ? pathToFileURL(resolve(process.argv[2])).href : "../attachments/pdfmeta.js";
const { cleanPdf } = await import(modulePath);

const PHOTOS = 50;
const SCAN_BYTES = 180 * 1024;

// Random scan data where every 0xFF is followed by a stuffed zero.
function scanData(n) {
  const out = Buffer.alloc(2 * n);
  let at = 0;
  for (const b of randomBytes(n)) {
    out[at++] = b;
    if (b === 0xff) out[at++] = 0;
  }
  return out.subarray(0, at);
}

function cameraPhoto(i) {
  const { clean } = photo();
  const sos = clean.lastIndexOf(Buffer.from([0xff, 0xda]));
  const sosEnd = sos + 2 + clean.readUInt16BE(sos + 2);
  const exif = segment(0xe1, `Exif\0\0MM\0*\0\0\0\x08Camera ${i} GPS 52.${i} N` + "\0".repeat(16 * 1024));
  const xmp = segment(0xe1, "http://ns.adobe.com/xap/1.0/\0" + xmpPacket(`Photographer ${i}`) + " ".repeat(2048));
  const head = clean.subarray(0, sosEnd);
  const app0End = 2 + 2 + clean.readUInt16BE(4);
  return Buffer.concat([head.subarray(0, app0End), exif, xmp, head.subarray(app0End), scanData(SCAN_BYTES), Buffer.from([0xff, 0xd9])]);
}

async function bigPdf() {
  const doc = await textDoc("Holiday album", { author: "Album Author" });
  for (let i = 0; i < PHOTOS; i++) {
    const page = i === 0 ? doc.getPage(0) : doc.addPage([300, 200]);
    const img = await doc.embedJpg(new Uint8Array(cameraPhoto(i)));
    page.drawImage(img, { x: 10, y: 10, width: 120, height: 90 });
  }
  return doc.save();
}


const input = await bigPdf();
console.log(`input: ${(input.length / 1048576).toFixed(1)} MB, ${PHOTOS} photos; cleaner ${modulePath}`);
// Wall time, and the CPU time of this process (less swayed by a busy machine); 7 runs.
const wall = [];
const cpu = [];
let out;
for (let run = 0; run < 7; run++) {
  const c0 = process.cpuUsage();
  const t0 = performance.now();
  out = await cleanPdf(PDFLib, input.slice(), reopen);
  wall.push(performance.now() - t0);
  const c = process.cpuUsage(c0);
  cpu.push((c.user + c.system) / 1000);
}
const median = (list) => [...list].sort((a, b) => a - b)[list.length >> 1].toFixed(0);
const best = (list) => Math.min(...list).toFixed(0);
console.log(`clean + read back: wall best ${best(wall)} ms, median ${median(wall)} ms; CPU best ${best(cpu)} ms, median ${median(cpu)} ms`);
console.log(`output ${(out.length / 1048576).toFixed(2)} MB`);
