// Every way a string can stand in a PDF's bytes: as it is, or as UTF-16 hex (how pdf-lib writes
// document information), in the file or inside any of its compressed streams. Gives the ones found.
import { inflateSync } from "node:zlib";

// The inflated contents of every deflated stream of a file (4 MiB of each at most).
export function inflatedStreams(bytes) {
  const raw = Buffer.from(bytes);
  const out = [];
  for (let at = raw.indexOf("stream"); at >= 0; at = raw.indexOf("stream", at + 6)) {
    let start = at + 6;
    if (raw[start] === 0x0d) start += 1;
    if (raw[start] === 0x0a) start += 1;
    const end = raw.indexOf("endstream", start);
    if (end < 0) break;
    try {
      out.push(inflateSync(raw.subarray(start, end), { maxOutputLength: 1 << 22 }));
    } catch {
      /* not compressed */
    }
  }
  return out;
}

// The file's text as a reader finds it, in lower case: its bytes and its inflated streams.
export const pdfText = (bytes) => [Buffer.from(bytes), ...inflatedStreams(bytes)].map((b) => b.toString("latin1")).join("\n").toLowerCase();

export const utf16Hex = (s) => "feff" + [...s].map((c) => c.charCodeAt(0).toString(16).padStart(4, "0")).join("");

export function pdfTraces(bytes, needles) {
  const all = pdfText(bytes);
  return needles.filter((n) => all.includes(n.toLowerCase()) || all.includes(utf16Hex(n)));
}

// The fixture metadata-everywhere.pdf's metadata: document information (custom keys too), XMP of
// the document, a page and an image, and an earlier revision's information.
export const FIXTURE_METADATA = ["Jane Roe", "Salary review 2026", "confidential", "Office Suite 9", "Writer",
  "Company", "Acme Payroll Ltd", "SourceModified", "D:20260301093000", "Payroll Department North",
  "Page Author Smith", "Image Author Kowalski", "Old Revision Author", "Draft salary list", "xmpmeta", "xpacket"];
