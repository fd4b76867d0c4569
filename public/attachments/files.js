// Pure helpers around the waiting attachment: the chip's size text, the choice among dropped
// files and the name of a redacted copy.
import { ACCEPT_RE } from "./rules.js";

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
