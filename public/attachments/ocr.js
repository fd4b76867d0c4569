// The page's own readers: Tesseract (WebAssembly, English data) and pdf.js, both from the page's
// own files by absolute URLs of our scheme, with nothing cached in web storage; and the page's
// one scanner built on them.
import { Backend, isNative } from "../backend.js";
import * as Store from "../stores.js";
import { greyContrast, ocrScale } from "./rules.js";
import { makeScanner } from "./scan.js";
import { loadImage } from "./strip.js";
import { openPdf } from "./pdfjs.js";

export { ensurePdfjs } from "./pdfjs.js";

const tesseractUrl = (file) => `${location.origin}/vendor/tesseract/${file}`;

let worker = null;
let creating = null;

// The one Tesseract worker; callers during its creation share it, a failed creation is retried.
export async function ensureOcr() {
  if (worker) return worker;
  if (!creating) {
    creating = (async () => {
      const Tesseract = await import(tesseractUrl("tesseract.esm.min.js"));
      const createWorker = Tesseract.createWorker || Tesseract.default?.createWorker;
      return createWorker("eng", 1, {
        workerPath: tesseractUrl("worker.min.js"),
        corePath: tesseractUrl("tesseract-core-simd-lstm.wasm.js"),
        langPath: `${location.origin}/vendor/tesseract`,
        cacheMethod: "none",
        workerBlobURL: false,
      });
    })();
    try {
      worker = await creating;
    } finally {
      creating = null;
    }
  }
  return worker || creating;
}

// Whether the worker is there or on its way.
export const ocrStarted = () => !!(worker || creating);

// Starts the worker ahead of the first scan (it takes seconds to load), once the user is about to
// attach something and attachments are scanned; a failure is left to the scan to meet again.
export function warmOcr() {
  const guard = Store.getGuardOpts();
  if (!(guard.enabled && guard.scanImages) || worker || creating) return;
  ensureOcr().catch(() => {});
}

// A picture of a few printed lines, as a data URL.
function printedLines() {
  const c = document.createElement("canvas");
  c.width = 600;
  c.height = 200;
  const g = c.getContext("2d");
  g.fillStyle = "#fff";
  g.fillRect(0, 0, c.width, c.height);
  g.fillStyle = "#000";
  g.font = "28px sans-serif";
  ["Account 1234 5678", "Name on the card", "Valid until 12/30"].forEach((t, i) => g.fillText(t, 24, 50 + 55 * i));
  return c.toDataURL("image/png");
}

// Starts the worker with the page (it loads on a thread of its own; the first paint is long
// done), so the first scan does not wait for it. Once the window has been idle a moment it reads
// one small picture the way a scan does, which a fresh worker takes about twice as long for as
// later (left out when a scan came first).
export function warmOcrAtStart(readAfterMs = 300) {
  warmOcr();
  if (!ocrStarted()) return;
  const idle = typeof requestIdleCallback === "function" ? (f) => requestIdleCallback(f, { timeout: 3000 }) : (f) => setTimeout(f, 0);
  const read = () =>
    ensureOcr()
      .then(async (w) => {
        if (recognized) return;
        const picture = await preprocessForOcr(printedLines());
        if (!recognized) await w.recognize(picture);
      })
      .catch(() => {});
  setTimeout(() => idle(read), readAfterMs);
}

// Grey, contrast raised, small pictures enlarged: a PNG data URL, or the source on any failure.
export async function preprocessForOcr(src) {
  try {
    const img = await loadImage(src);
    const s = ocrScale(img.naturalWidth, img.naturalHeight);
    const canvas = document.createElement("canvas");
    canvas.width = Math.round(img.naturalWidth * s);
    canvas.height = Math.round(img.naturalHeight * s);
    const ctx = canvas.getContext("2d");
    ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
    const data = ctx.getImageData(0, 0, canvas.width, canvas.height);
    greyContrast(data.data);
    ctx.putImageData(data, 0, 0);
    return canvas.toDataURL("image/png");
  } catch {
    return src;
  }
}

let recognized = false; // a scan has asked the worker to read

async function recognize(image) {
  recognized = true;
  const w = await ensureOcr();
  const { data } = await w.recognize(image);
  return (data && data.text) || "";
}

// From the file's own bytes: the chip's object URL may be revoked while the scan runs, and a URL
// handed to the engine would be fetched, which the content policy refuses.
async function ocrPicture(file) {
  const blob = new Blob([file.bytes], { type: file.mimeType });
  const own = URL.createObjectURL(blob);
  try {
    const prepared = await preprocessForOcr(own);
    return await recognize(prepared === own ? blob : prepared);
  } finally {
    URL.revokeObjectURL(own);
  }
}

async function renderPage(page, scale) {
  const viewport = page.getViewport({ scale });
  const canvas = document.createElement("canvas");
  canvas.width = Math.ceil(viewport.width);
  canvas.height = Math.ceil(viewport.height);
  const ctx = canvas.getContext("2d");
  ctx.fillStyle = "#fff";
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  await page.render({ canvasContext: ctx, canvas, viewport }).promise;
  return canvas;
}

const canvasB64 = (canvas) => canvas.toDataURL("image/png").split(",")[1] || "";

export const scanner = makeScanner({
  backend: Backend,
  inApp: isNative,
  ocrPicture,
  ocrImage: recognize,
  canvasB64,
  openPdf,
  renderPage,
  log: (...a) => console.log(...a),
  warn: (...a) => console.warn(...a),
});

export const { scanFileForSensitive, scanImageForSensitive, scanPdfForSensitive, pdfFlaggedPage, ocrCanvas, smartReady, smartScanBatch } =
  scanner;
