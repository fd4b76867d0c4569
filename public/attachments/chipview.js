// The attachment chip's markup from the waiting attachment; every text from the file is escaped.
import { esc, escAttr } from "../helpers.js";
import { sizeText } from "./files.js";
import { fileIcon } from "./rules.js";

function metaLine(meta) {
  if (!meta) return "";
  return meta.ok
    ? `<div class="ck ok">🧹 ${esc(meta.label)}</div>`
    : `<div class="ck warn">⚠ ${esc(meta.label)}</div>`;
}

function scanLine(scan) {
  if (!scan) return "";
  switch (scan.state) {
    case "scanning":
      return `<div class="ck muted">🔍 scanning for private data…</div>`;
    case "clean":
      return `<div class="ck ok">🔍 no private data found${scan.redacted ? " · redacted" : ""} ✓</div>`;
    case "found":
      return `<div class="ck"><button class="ckfound" type="button" data-click="reopenGuard">⚠ private data found (${Number(scan.n) || 0}) — review &amp; redact ›</button></div>`;
    case "off":
      return `<div class="ck muted">🔍 content scan off — enable in Settings</div>`;
    case "timeout":
      return `<div class="ck warn">🔍 content scan timed out</div>`;
    case "unavailable":
      return `<div class="ck warn">🔍 content scan unavailable${scan.error ? ` — ${esc(scan.error)}` : ""}</div>`;
    default:
      return "";
  }
}

// The chip of `file` (the waiting attachment); `vision`: the chosen model reads files.
export function chipHtml(file, vision) {
  if (!file) return "";
  const size = sizeText(file.size);
  const hint = vision
    ? `<div class="ck muted">${size} · add a note, then send</div>`
    : `<div class="ck warn">${size} — this model can’t read files; pick one that can (e.g. Gemini) above</div>`;
  const thumb =
    file.isImage && file.url
      ? `<img class="athumb" src="${escAttr(file.url)}" alt="attachment">`
      : `<div class="athumb tile">${fileIcon(file.mimeType)}</div>`;
  return (
    `<div class="atcard">${thumb}<div class="atbody"><div class="atname">${esc(file.name || "file")}</div>` +
    `${metaLine(file.metaState)}${scanLine(file.scan)}${hint}</div>` +
    `<button class="atx" type="button" title="Remove" aria-label="Remove" data-click="clearImage">✕</button></div>`
  );
}
