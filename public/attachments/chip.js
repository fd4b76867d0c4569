// STAND-IN for the attachment chip, only so the intake can be used and tested on its own branch:
// draws the name, the metadata line and the scan line into #attachRow; clearImage drops the file.
import { esc } from "../helpers.js";
import { state } from "../shell/state.js";
import { $ } from "../shell/ui.js";
import { setStatus } from "../chat/view.js";
import { updateSendEnabled } from "../chat/composer.js";

function scanLine(scan) {
  switch (scan.state) {
    case "scanning": return `<div class="muted">🔍 scanning for private data…</div>`;
    case "clean": return `<div class="ok">🔍 no private data found${scan.redacted ? " · redacted" : ""} ✓</div>`;
    case "found": return `<button class="warn found" type="button" data-click="reopenGuard">⚠ private data found (${scan.n}) — review &amp; redact ›</button>`;
    case "off": return `<div class="muted">🔍 content scan off — enable in Settings</div>`;
    case "timeout": return `<div class="warn">🔍 content scan timed out</div>`;
    default: return `<div class="warn">🔍 content scan unavailable</div>`;
  }
}

export function renderAttach() {
  const row = $("attachRow");
  if (!row) return;
  const f = state.pendingFile;
  if (!f) {
    row.classList.add("hidden");
    row.innerHTML = "";
    return;
  }
  const meta = f.metaState ? `<div class="${f.metaState.ok ? "ok" : "warn"}">${f.metaState.ok ? "🧹" : "⚠"} ${esc(f.metaState.label)}</div>` : "";
  const scan = f.scan ? scanLine(f.scan) : "";
  row.innerHTML = `<div class="chipcard"><div class="attmain"><div class="attname">${esc(f.name || "file")}</div><div class="attlines">${meta}${scan}</div></div><button class="x" type="button" title="Remove" data-click="clearImage">✕</button></div>`;
  row.classList.remove("hidden");
}

export function clearImage() {
  state.scanGen += 1;
  state.scanning = false;
  if (state.pendingFile && state.pendingFile.url) URL.revokeObjectURL(state.pendingFile.url);
  state.pendingFile = null;
  renderAttach();
  updateSendEnabled();
  if (/scann|redact|blacked out|kept original|private data/i.test($("price")?.textContent || "")) setStatus("ready");
}

export function reopenGuard() {
  const open = state.pendingFile && state.pendingFile.scan && state.pendingFile.scan.open;
  if (typeof open === "function") open();
}

export const handlers = { clearImage, reopenGuard };
