// Times the attachment scans (not a test): a 1 MB text file through the text path, and Tesseract
// reading a one-page picture, each beside the share of the detectors themselves.
//   node public/bench/scan.bench.mjs [--no-ocr]
// The picture is a printed page made with ImageMagick's convert (skipped when it is missing).
// In the window the OCR input is prepared on a canvas first; here Tesseract reads the page as it is.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { performance } from "node:perf_hooks";

import { scanText } from "../guard.js";
import { makeScanner } from "../attachments/scan.js";

const repo = fileURLToPath(new URL("../..", import.meta.url));
const ms = (t) => `${t.toFixed(t < 10 ? 2 : 1)} ms`;

function best(run, tries = 5) {
  let min = Infinity;
  for (let i = 0; i < tries; i++) {
    const t0 = performance.now();
    run();
    min = Math.min(min, performance.now() - t0);
  }
  return min;
}
async function bestAsync(run, tries = 5) {
  let min = Infinity;
  for (let i = 0; i < tries; i++) {
    const t0 = performance.now();
    await run();
    min = Math.min(min, performance.now() - t0);
  }
  return min;
}

// About 1 MB of ordinary prose with numbers, dates and addresses, one IBAN at the end.
function textFile() {
  const line = "On 2026-03-14 the committee met at 12 Market Lane to review 37 invoices totalling 4,512.80 EUR; call 555 0134 for notes.\n";
  const body = line.repeat(Math.ceil(1_000_000 / line.length)).slice(0, 1_000_000 - 40);
  return new TextEncoder().encode(`${body}\nIBAN DE89 3704 0044 0532 0130 00\n`);
}

const scanner = makeScanner({
  backend: { smartAvailable: async () => false },
  inApp: () => false,
});

const bytes = textFile();
const text = new TextDecoder().decode(bytes);
const whole = await bestAsync(() => scanner.scanFileForSensitive({ bytes, mimeType: "text/plain" }));
const detectors = best(() => scanText(text));
const found = (await scanner.scanFileForSensitive({ bytes, mimeType: "text/plain" })).findings.map((f) => f.type);
console.log(`text file, ${(bytes.length / 1e6).toFixed(2)} MB: scan ${ms(whole)}, of which detectors ${ms(detectors)} (${found.join(", ")})`);

if (!process.argv.includes("--no-ocr")) {
  const dir = mkdtempSync(join(tmpdir(), "corvl-bench-"));
  const pagePng = join(dir, "page.png");
  let made = true;
  try {
    const lines = ["Statement of account — March 2026", "", "Card number 4111 1111 1111 1111", "Valid thru 08/29",
      "Please transfer the balance to IBAN DE89 3704 0044 0532 0130 00", "Questions: billing@example.org", "",
      ...Array.from({ length: 18 }, (_, i) => `Line ${i + 1}: coffee, rent, groceries and transport for the week.`)];
    execFileSync("convert", ["-size", "1240x1754", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "26", "-fill", "black",
      "-annotate", "+90+140", lines.join("\n"), "-colors", "8", `png8:${pagePng}`]);
  } catch {
    made = false;
    console.log("one-page picture: skipped (ImageMagick's convert is not available)");
  }
  if (made) {
    const { createWorker } = await import("tesseract.js");
    const t0 = performance.now();
    const worker = await createWorker("eng", 1, {
      langPath: join(repo, "node_modules/@tesseract.js-data/eng/4.0.0"),
      cacheMethod: "none",
    });
    const start = performance.now() - t0;
    const image = readFileSync(pagePng);
    let ocrText = "";
    const read = await bestAsync(async () => (ocrText = (await worker.recognize(image)).data.text), 3);
    await worker.terminate();
    const share = best(() => scanText(ocrText, { ocr: true }));
    const types = scanText(ocrText, { ocr: true }).map((f) => f.type);
    console.log(`one-page picture 1240x1754: worker start ${ms(start)}, OCR ${ms(read)}, of which detectors ${ms(share)} (${ocrText.length} chars; ${types.join(", ")})`);
  }
}
