// Pure helpers around the waiting attachment: the chip's size text, the choice among dropped
// files and the name of a redacted copy.
import { ACCEPT_RE } from "./rules.js";

const MB = 1048576;
// Under one KB the bytes themselves; a small file never reads "0 KB".
export function sizeText(size) {
  const n = Number(size) || 0;
  if (n < 1024) return `${Math.max(0, Math.round(n))} B`;
  return n >= MB ? `${(n / MB).toFixed(1)} MB` : `${Math.round(n / 1024)} KB`;
}

// The status after a cancelled upload: how much of the file had already been handed to the
// mixnet (it cannot be called back and may still reach the relay).
export function cancelNote(left, total) {
  const l = Number(left) || 0;
  const t = Number(total) || 0;
  if (l <= 0) return "upload cancelled — nothing of the file had left the device";
  if (l >= t) return `upload cancelled — the whole file (${sizeText(t)}) had already left for the relay`;
  return `upload cancelled — ${sizeText(l)} of ${sizeText(t)} had already left for the relay`;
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
