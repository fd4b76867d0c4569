// Metadata removal before anything can be sent: pictures re-encoded to plain JPEG pixels on
// white, PDF files cleaned with pdf-lib and opened again; and the chip's thumbnail.
import * as Store from "../stores.js";
import { b64ToBytes, canvasSide, fitWithin, thumbSize } from "./rules.js";
import { cleanPdf } from "./pdfmeta.js";
import { reopenPageCount } from "./pdfjs.js";
import { loadImage } from "./ocrprep.js";

async function encodeJpeg(canvas, q) {
  if (typeof canvas.toBlob === "function") {
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/jpeg", q));
    if (!blob) throw new Error("encode failed");
    return new Uint8Array(await blob.arrayBuffer());
  }
  const url = canvas.toDataURL("image/jpeg", q);
  const at = url.indexOf(",");
  if (!url.startsWith("data:image/jpeg") || at < 0) throw new Error("encode failed");
  return b64ToBytes(url.slice(at + 1));
}

async function redraw(source, width, height, dial) {
  const size = fitWithin(width, height, dial.maxDim);
  const canvas = document.createElement("canvas");
  canvas.width = canvasSide(size.width);
  canvas.height = canvasSide(size.height);
  const ctx = canvas.getContext("2d");
  ctx.fillStyle = "#fff";
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = "high";
  ctx.drawImage(source, 0, 0, canvas.width, canvas.height);
  return encodeJpeg(canvas, dial.q);
}

// A file (or blob) in, {bytes, mimeType: "image/jpeg"} out; the orientation is applied.
export async function stripImageMeta(file) {
  const dial = Store.dlScale();
  try {
    const bitmap = await createImageBitmap(file, { imageOrientation: "from-image" });
    try {
      return { bytes: await redraw(bitmap, bitmap.width, bitmap.height, dial), mimeType: "image/jpeg" };
    } finally {
      bitmap.close();
    }
  } catch {
    const url = URL.createObjectURL(file);
    try {
      const img = await loadImage(url);
      return { bytes: await redraw(img, img.naturalWidth, img.naturalHeight, dial), mimeType: "image/jpeg" };
    } finally {
      URL.revokeObjectURL(url);
    }
  }
}

let pdfLib = null;

export function loadPdfLib() {
  if (window.PDFLib) return Promise.resolve(window.PDFLib);
  if (!pdfLib) {
    pdfLib = new Promise((resolve, reject) => {
      const s = document.createElement("script");
      s.src = new URL("vendor/pdflib.js", location.href).href;
      s.onload = () => (window.PDFLib ? resolve(window.PDFLib) : reject(new Error("PDF library failed to load")));
      s.onerror = () => reject(new Error("PDF library failed to load"));
      document.head.appendChild(s);
    });
    pdfLib.catch(() => (pdfLib = null));
  }
  return pdfLib;
}

// Bytes in, cleaned bytes out; throws when the file cannot be cleaned into a PDF that opens.
export async function stripPdfMeta(bytes) {
  return cleanPdf(await loadPdfLib(), bytes, reopenPageCount);
}

// The base64 of a JPEG thumbnail, or null when the picture does not decode.
export async function makeThumb(url, maxEdge) {
  try {
    const img = await loadImage(url);
    const size = thumbSize(img.naturalWidth, img.naturalHeight, maxEdge);
    const canvas = document.createElement("canvas");
    canvas.width = size.width;
    canvas.height = size.height;
    canvas.getContext("2d").drawImage(img, 0, 0, size.width, size.height);
    const data = canvas.toDataURL("image/jpeg", 0.82);
    return data.slice(data.indexOf(",") + 1) || null;
  } catch {
    return null;
  }
}
