// Pure helpers around the waiting attachment: accepted types, icons, base64, the chip's size text
// and the choice among dropped files.
export const ACCEPT_RE = /^(image\/(png|jpe?g|webp|heic|heif|gif)|application\/(pdf|json)|text\/)/i;

export function fileIcon(mimeType) {
  const t = String(mimeType || "");
  if (t === "application/pdf") return "📄";
  if (t.startsWith("image/")) return "🖼";
  return "📝";
}

// Standard base64 with padding, built in slices so the string builder's argument limit holds.
const B64_SLICE = 32768;
export function bytesToB64(bytes) {
  const u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes || []);
  let bin = "";
  for (let i = 0; i < u8.length; i += B64_SLICE) bin += String.fromCharCode.apply(null, u8.subarray(i, i + B64_SLICE));
  return btoa(bin);
}

const MB = 1048576;
export function sizeText(size) {
  const n = Number(size) || 0;
  return n >= MB ? `${(n / MB).toFixed(1)} MB` : `${Math.round(n / 1024)} KB`;
}

// A drag carries files when its data transfer lists the type "Files".
export const carriesFiles = (dt) => !!dt && Array.from(dt.types || []).includes("Files");

// Among dropped files: the first of an accepted type, else the first; null when there is none.
export function pickDropped(files) {
  const list = Array.from(files || []);
  return list.find((f) => ACCEPT_RE.test(f.type || "")) || list[0] || null;
}

// The name of a redacted copy: the last extension replaced by "-redacted.jpg".
export function redactedName(name) {
  const base = String(name || "") || "file";
  const dot = base.lastIndexOf(".");
  return `${dot > 0 ? base.slice(0, dot) : base}-redacted.jpg`;
}
