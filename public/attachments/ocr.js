// The page's own readers: Tesseract (WebAssembly, English data) in the pictures' reader, a page of
// ours in a web process of its own (reader.html), and pdf.js, both from the page's own files,
// with nothing cached in web storage; and the page's one scanner built on them.
import { Backend, closeReader, isNative, onReaderEnded, openReader } from "../backend.js";
import * as Store from "../stores.js";
import { makeScanner } from "./scan.js";
import { makeOcrKeeper } from "./ocrkeep.js";
import { makeReaderLink } from "./readerlink.js";
import { openPdf } from "./pdfjs.js";

export { ensurePdfjs } from "./pdfjs.js";

// The scan switches of the guard: pictures are read only while both are on.
const scanningPictures = () => {
  const guard = Store.getGuardOpts();
  return !!(guard.enabled && guard.scanImages);
};

const newToken = () => [...crypto.getRandomValues(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, "0")).join("");

// A new reader, in a web process of its own that ends with it: what an engine leaves behind in a
// web process (its compiled code, the heap it grew) goes back to the system with the process.
const createOcr = makeReaderLink({
  channel: (name) => new BroadcastChannel(name),
  open: openReader,
  close: closeReader,
  onEnded: (cb) => onReaderEnded(cb).catch(() => {}),
  token: newToken,
});

// The one reader, resident while it may be needed (ocrkeep.js).
const keeper = makeOcrKeeper({ create: createOcr, end: (w) => w.terminate(), wanted: scanningPictures, lost: (w) => w.gone });

// The worker (started when there is none); callers during its creation share it, a failed
// creation is retried.
export const ensureOcr = () => keeper.warm();

// Whether the worker is there or on its way.
export const ocrStarted = () => keeper.status() !== "none";

// Starts the worker ahead of the first scan (it takes seconds to load), once the user is about to
// attach something and attachments are scanned; a failure is left to the scan to meet again.
export function warmOcr() {
  if (scanningPictures()) keeper.warm().catch(() => {});
}

// The guard's switches changed: with pictures no longer scanned the worker goes (after a scan
// still running).
export function followGuard() {
  if (!scanningPictures()) keeper.release();
}

// Starts the worker with the page (it loads in a process of its own; the first paint is long
// done), so the first scan does not wait for it. Once the window has been idle a moment the reader
// reads one small picture of its own the way a scan does, which a fresh worker takes about twice
// as long for as later (left out when a scan came first). That read is no scan: the worker's idle
// time runs from the start.
export function warmOcrAtStart(readAfterMs = 300) {
  warmOcr();
  if (!ocrStarted()) return;
  const idle = typeof requestIdleCallback === "function" ? (f) => requestIdleCallback(f, { timeout: 3000 }) : (f) => setTimeout(f, 0);
  const read = () => {
    if (recognized || !ocrStarted()) return;
    keeper
      .use(
        async (w) => {
          if (!recognized) await w.warm();
        },
        { quiet: true }
      )
      .catch(() => {});
  };
  setTimeout(() => idle(read), readAfterMs);
}

let recognized = false; // a scan has asked the worker to read

const textOf = ({ data }) => (data && data.text) || "";

async function recognize(image, options) {
  recognized = true;
  return textOf(await keeper.use((w) => w.recognize(image, options)));
}

// From the file's own bytes: the chip's object URL may be revoked while the scan runs, and a URL
// handed to the engine would be fetched, which the content policy refuses. The reader prepares the
// picture (grey, contrast, scale). The worker is held from the start, so a release meanwhile
// waits for this scan.
const ocrPicture = (file) => recognize(new Blob([file.bytes], { type: file.mimeType }), { prepare: true });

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
  ocrImage: (canvas) => recognize(canvas.toDataURL("image/png")),
  canvasB64,
  openPdf,
  renderPage,
  log: (...a) => console.log(...a),
  warn: (...a) => console.warn(...a),
});

export const { scanFileForSensitive, scanImageForSensitive, scanPdfForSensitive, pdfFlaggedPage, ocrCanvas, smartReady, smartScanBatch } =
  scanner;
