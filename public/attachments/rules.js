// The intake's pure rules: what may be attached, the texts of its refusals and checks, sizes of
// the re-encoded picture and the OCR input, the file kind by content, base64, and how a scan
// result becomes the chip's scan state.

export const MAX_IMG = 10 * 1024 * 1024;
export const ACCEPT_RE = /^(image\/(png|jpe?g|webp|heic|heif|gif)|application\/(pdf|json)|text\/)/i;
export const SCAN_LIMIT_MS = 30000;
// The scan's time limit: SCAN_LIMIT_MS, unless the program's test start set another.
export const scanLimitMs = (limits = globalThis.__corvlLimits) =>
  Number.isSafeInteger(limits?.scanMs) && limits.scanMs > 0 ? limits.scanMs : SCAN_LIMIT_MS;
export const THUMB_EDGE = 640;
export const FILE_INPUT_ACCEPT =
  "image/png,image/jpeg,image/webp,image/gif,application/pdf,text/plain,text/markdown,text/csv,application/json,.pdf,.md,.markdown,.csv,.txt,.json";

export const META = Object.freeze({
  imageOk: "EXIF/GPS metadata removed",
  imageBad: "image metadata could NOT be removed",
  pdfOk: "PDF metadata removed",
  pdfBad: "PDF metadata could NOT be removed",
  none: "no embedded metadata",
});

export const UNSUPPORTED = "unsupported file — images, PDF or text only";
export const BUSY = "finish the current message first";
export const tooLargeText = (size) => `file too large — max 10 MB (this is ${(size / 1048576).toFixed(1)} MB)`;

// The refusal of a file, or null when it may be attached.
export function intakeRefusal(file) {
  if (!ACCEPT_RE.test(String(file.type || ""))) return UNSUPPORTED;
  if (file.size > MAX_IMG) return tooLargeText(file.size);
  return null;
}

// Which metadata check a reported type gets.
export function metaKind(type) {
  const t = String(type || "").toLowerCase();
  if (t.startsWith("image/")) return "image";
  if (t === "application/pdf") return "pdf";
  return "none";
}

export function fileIcon(mimeType) {
  const t = String(mimeType || "");
  if (t === "application/pdf") return "📄";
  if (t.startsWith("image/")) return "🖼";
  return "📝";
}

// The size a picture is re-encoded at: never enlarged, the longer side at most maxDim.
export function fitWithin(width, height, maxDim) {
  const longer = Math.max(width, height);
  if (!(longer > maxDim)) return { width, height };
  const s = maxDim / longer;
  return { width: Math.round(width * s), height: Math.round(height * s) };
}

// The canvas of the re-encoded picture: whole pixels, at least 1.
export const canvasSide = (v) => Math.max(1, Math.trunc(v) || 0);

export function thumbSize(width, height, maxEdge) {
  const s = Math.min(1, maxEdge / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * s)), height: Math.max(1, Math.round(height * s)) };
}

// OCR input: small pictures enlarged up to 2.2 times towards a 1500 px longer side.
export function ocrScale(width, height) {
  return Math.min(2.2, Math.max(1, 1500 / Math.max(width, height)));
}

// Grey with the contrast raised by 1.7 around the middle, in place over RGBA pixels.
export function greyContrast(px) {
  for (let i = 0; i < px.length; i += 4) {
    const grey = (0.299 * px[i] + 0.587 * px[i + 1] + 0.114 * px[i + 2] - 128) * 1.7 + 128;
    const v = grey < 0 ? 0 : grey > 255 ? 255 : grey;
    px[i] = px[i + 1] = px[i + 2] = v;
  }
  return px;
}

const startsWith = (b, sig, at = 0) => b.length >= at + sig.length && sig.every((v, i) => b[at + i] === v);

// The kind of a file, by its first bytes, then by its type.
export function sniffKind(bytes, mimeType) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes || []);
  if (startsWith(b, [0x25, 0x50, 0x44, 0x46])) return "pdf";
  if (startsWith(b, [0xff, 0xd8, 0xff])) return "image";
  if (startsWith(b, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return "image";
  if (startsWith(b, [0x47, 0x49, 0x46])) return "image";
  if (b.length >= 12 && startsWith(b, [0x57, 0x45, 0x42, 0x50], 8)) return "image";
  const t = String(mimeType || "").toLowerCase();
  if (t === "application/pdf") return "pdf";
  if (t.startsWith("image/")) return "image";
  if (t.startsWith("text/") || /json|csv|xml|yaml/.test(t)) return "text";
  return "other";
}

const B64_SLICE = 32768;

export function bytesToB64(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let bin = "";
  for (let i = 0; i < b.length; i += B64_SLICE) bin += String.fromCharCode.apply(null, b.subarray(i, i + B64_SLICE));
  return btoa(bin);
}

export function b64ToBytes(text) {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// Appends each finding whose type is not yet listed.
export function mergeFindings(list, more) {
  const out = list.slice();
  for (const f of more || []) if (f && !out.some((g) => g.type === f.type)) out.push(f);
  return out;
}

export const FILE_INTRO = "This file appears to contain sensitive data:";

// The chip's scan state for a result; `open` builds the dialog to reopen (kind "page", "boxes"
// or "warn"), chosen here by what the result carries.
export function scanState(result, open) {
  const r = result || {};
  const findings = Array.isArray(r.findings) ? r.findings : [];
  if (findings.length && r.page) return { state: "found", n: findings.length, open: open("page") };
  if (findings.length && Array.isArray(r.boxes) && r.boxes.length) return { state: "found", n: findings.length, open: open("boxes") };
  if (findings.length) return { state: "found", n: findings.length, open: open("warn") };
  if (r.engine === "timeout") return { state: "timeout" };
  if (!r.ok) return { state: "unavailable", error: Array.from(String(r.error || "unknown")).slice(0, 80).join("") };
  return { state: "clean", chars: r.chars || 0, redacted: false };
}

// The title of the review of a flagged PDF page.
export const pageTitle = (page) => `Sensitive PDF · page ${page.index}/${page.total}`;
