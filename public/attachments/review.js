// The review of a flagged picture or PDF page: detected text boxes marked in red, zoom, marks
// removed by a tap or drawn by a drag, the blacked-out preview, and approval as a redacted JPEG
// whose black areas are pixels. Everything stays in the page.
import { esc } from "../helpers.js";
import * as Store from "../stores.js";
import { state } from "../shell/state.js";
import { $, openScrim, closeScrim } from "../shell/ui.js";
import { setStatus } from "../shell/status.js";
import { updateSendEnabled } from "../shell/hooks.js";
import { clearImage, renderAttach } from "./chip.js";
import { redactedName } from "./files.js";
import { makeThumb } from "./strip.js";
import { approvedSize, baseWidth, displaySize, endStroke, nextZoom, pixelRect, pointerPos, spanned, strokeMove } from "./redact.js";

const SCRIM = "guardImgScrim";
const THUMB_EDGE = 640;

export const gi = {
  giFile: null,
  giBoxes: [],
  giManual: [],
  giMode: "edit",
  giZoomLevel: 1,
  giBaseW: 0,
  giOrigSrc: null,
  giRedactCanvas: null,
  giReplace: null,
  giFindings: [],
  source: null,
  ownUrl: null,
  stroke: null,
};

const img = () => $("giImg");
const canvas = () => $("giCanvas");

// The picture at full size, for the redaction; rejects when it cannot be decoded.
function loadSource(url) {
  const pic = new Image();
  pic.src = url;
  const ready = pic.decode().then(() => {
    if (!pic.naturalWidth || !pic.naturalHeight) throw new Error("empty picture");
    return pic;
  });
  ready.catch(() => {}); // seen by giProcess
  return ready;
}

export const UNREADABLE = "could not read the picture — nothing was blacked out";

export function showGuardImage(file, boxes, findings, opts = {}) {
  dropOwnUrl();
  gi.giFile = file;
  gi.giBoxes = (Array.isArray(boxes) ? boxes : []).map((b) => ({ x: +b.x, y: +b.y, w: +b.w, h: +b.h }));
  gi.giManual = [];
  gi.giMode = "edit";
  gi.giZoomLevel = 1;
  gi.giBaseW = 0;
  gi.giFindings = Array.isArray(findings) ? findings : [];
  gi.giReplace = typeof opts.replace === "function" ? opts.replace : null;
  gi.giRedactCanvas = null;
  gi.stroke = null;
  let url = opts.imgUrl || file?.url || null;
  if (!url) {
    url = URL.createObjectURL(new Blob([file?.bytes || new Uint8Array()], { type: file?.mimeType || "image/png" }));
    gi.ownUrl = url;
  }
  gi.giOrigSrc = url;
  gi.source = loadSource(url);
  $("giTitle").textContent = opts.title || "Sensitive image";
  installPointer();
  const el = img();
  el.onload = onImageLoad;
  el.src = url;
  // The same picture again may already be there without a new load event.
  if (el.complete && el.naturalWidth) onImageLoad();
  renderGiFoot();
  openScrim(SCRIM);
}

function dropOwnUrl() {
  if (gi.ownUrl) URL.revokeObjectURL(gi.ownUrl);
  gi.ownUrl = null;
}

function onImageLoad() {
  if (!gi.giBaseW) gi.giBaseW = baseWidth(img().naturalWidth, $("giScroll")?.clientWidth);
  applyZoom();
}

function applyZoom() {
  const el = img();
  const c = canvas();
  const { w, h } = displaySize(gi.giBaseW, gi.giZoomLevel, el.naturalWidth, el.naturalHeight);
  for (const node of [el, c]) {
    node.style.width = `${w}px`;
    node.style.height = `${h}px`;
  }
  c.width = w;
  c.height = h;
  $("giZoomBtn").textContent = `${Math.round(gi.giZoomLevel * 100)}%`;
  if (gi.giMode === "edit") drawMarks();
  else c.getContext("2d").clearRect(0, 0, c.width, c.height);
}

function fillBox(ctx, b, fill, line) {
  const c = ctx.canvas;
  const r = pixelRect(b, c.width, c.height);
  ctx.fillStyle = fill;
  ctx.fillRect(r.x, r.y, r.w, r.h);
  ctx.lineWidth = 2;
  ctx.strokeStyle = line;
  ctx.strokeRect(r.x, r.y, r.w, r.h);
}

function drawMarks(drawing) {
  const c = canvas();
  const ctx = c.getContext("2d");
  ctx.clearRect(0, 0, c.width, c.height);
  for (const b of gi.giBoxes) fillBox(ctx, b, "rgba(220,60,50,.28)", "rgba(220,60,50,.95)");
  for (const b of gi.giManual) fillBox(ctx, b, "rgba(15,15,15,.62)", "rgba(160,160,160,.9)");
  if (drawing) fillBox(ctx, drawing, "rgba(15,15,15,.5)", "rgba(160,160,160,.8)");
}

// Pointer strokes on the canvas, edit mode only.
let pointerInstalled = false;
function installPointer() {
  if (pointerInstalled) return;
  pointerInstalled = true;
  const c = canvas();
  const at = (e) => pointerPos(e.clientX, e.clientY, c.getBoundingClientRect());
  c.addEventListener("pointerdown", (e) => {
    if (gi.giMode !== "edit") return;
    e.preventDefault();
    gi.stroke = { a: at(e), b: at(e), moved: 0 };
    try {
      c.setPointerCapture(e.pointerId);
    } catch {
      /* a synthetic pointer has nothing to capture */
    }
  });
  c.addEventListener("pointermove", (e) => {
    const s = gi.stroke;
    if (!s || gi.giMode !== "edit") return;
    s.b = at(e);
    s.moved = strokeMove(s.moved, s.a, s.b);
    drawMarks(spanned(s.a, s.b));
  });
  const end = (e) => {
    const s = gi.stroke;
    gi.stroke = null;
    if (!s || gi.giMode !== "edit") return;
    if (e.type === "pointerup") {
      s.b = at(e);
      s.moved = strokeMove(s.moved, s.a, s.b);
      const next = endStroke({ detected: gi.giBoxes, user: gi.giManual }, s.a, s.b, s.moved);
      gi.giBoxes = next.detected;
      gi.giManual = next.user;
    }
    drawMarks();
  };
  c.addEventListener("pointerup", end);
  c.addEventListener("pointercancel", end);
}

export function giZoom(d) {
  gi.giZoomLevel = nextZoom(gi.giZoomLevel, Number(d) || 0);
  applyZoom();
}
export function giZoomReset() {
  gi.giZoomLevel = 1;
  applyZoom();
}
export function giToggleFull() {
  $("giCard").classList.toggle("gi-full");
  gi.giBaseW = 0;
  setTimeout(onImageLoad, 30);
}

// The picture at full size with every box blacked out; `src` is the decoded picture.
export function buildRedactCanvas(src) {
  const out = document.createElement("canvas");
  out.width = src.naturalWidth;
  out.height = src.naturalHeight;
  const ctx = out.getContext("2d");
  ctx.drawImage(src, 0, 0);
  ctx.fillStyle = "#000";
  for (const b of [...gi.giBoxes, ...gi.giManual]) {
    const r = pixelRect(b, out.width, out.height);
    ctx.fillRect(r.x, r.y, r.w, r.h);
  }
  return out;
}

export async function giProcess() {
  if (gi.giMode !== "edit") return;
  if (gi.giBoxes.length + gi.giManual.length === 0) {
    setStatus("nothing marked to black out");
    return;
  }
  const source = gi.source;
  let src;
  try {
    src = await source;
  } catch {
    if (gi.source === source) setStatus(UNREADABLE);
    return;
  }
  // Closed, reopened or processed meanwhile.
  if (gi.source !== source || gi.giMode !== "edit") return;
  gi.giRedactCanvas = buildRedactCanvas(src);
  const c = canvas();
  c.getContext("2d").clearRect(0, 0, c.width, c.height);
  gi.giMode = "preview";
  img().src = gi.giRedactCanvas.toDataURL("image/png");
  renderGiFoot();
}

export function giBack() {
  gi.giMode = "edit";
  img().src = gi.giOrigSrc;
  renderGiFoot();
}

const canvasBlob = (c, type, q) => new Promise((ok, fail) => c.toBlob((b) => (b ? ok(b) : fail(new Error("encode failed"))), type, q));

export async function giApprove() {
  const red = gi.giRedactCanvas;
  if (!red) return;
  const n = gi.giBoxes.length + gi.giManual.length;
  const file = gi.giFile;
  const replace = gi.giReplace;
  try {
    const { maxDim, q } = Store.dlScale();
    const { w, h } = approvedSize(red.width, red.height, maxDim);
    const out = document.createElement("canvas");
    out.width = w;
    out.height = h;
    const ctx = out.getContext("2d");
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, w, h);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = "high";
    ctx.drawImage(red, 0, 0, w, h);
    const blob = await canvasBlob(out, "image/jpeg", q);
    const bytes = new Uint8Array(await blob.arrayBuffer());
    const url = URL.createObjectURL(blob);
    const next = {
      name: redactedName(file?.name),
      size: bytes.length,
      mimeType: "image/jpeg",
      isImage: true,
      url,
      bytes,
      thumb: await makeThumb(url, THUMB_EDGE),
      metaState: null,
      scan: null,
    };
    if (replace) replace(next);
    else if (file && state.pendingFile === file) {
      if (file.url) URL.revokeObjectURL(file.url);
      state.pendingFile = next;
    } else URL.revokeObjectURL(next.url);
    renderAttach();
    updateSendEnabled();
    setStatus(`redacted on-device · ${n} area(s) blacked out`);
  } catch {
    /* the attachment stays as it was */
  }
  closeGuardImg();
}

function renderGiFoot() {
  const hint = $("giHint");
  const foot = $("giFoot");
  if (gi.giMode === "edit") {
    const labels = gi.giFindings.map((f) => `<b>${esc(f && typeof f === "object" ? f.label : f)}</b>`).join(", ");
    hint.innerHTML = `Detected: ${labels || "sensitive data"}. Drag to mark extra areas · tap a box to remove it. Nothing leaves your device.`;
    foot.innerHTML =
      `<button class="btn" type="button" data-click="guardImgRemove">Remove file</button><span class="gisp"></span>` +
      `<button class="btn" type="button" data-click="guardImgKeep">Keep original</button>` +
      `<button class="btn primary" type="button" data-click="giProcess">Process changes ▸</button>`;
  } else {
    hint.innerHTML = "This is the redacted result — check the black areas cover everything. Nothing has been sent.";
    foot.innerHTML =
      `<button class="btn" type="button" data-click="giBack">◂ Back to edit</button><span class="gisp"></span>` +
      `<button class="btn" type="button" data-click="guardImgKeep">Keep original</button>` +
      `<button class="btn primary" type="button" data-click="giApprove">Approve &amp; keep</button>`;
  }
}

export function guardImgKeep() {
  setStatus("kept original — flagged but not redacted");
  closeGuardImg();
}

export function guardImgRemove() {
  const file = gi.giFile;
  closeGuardImg();
  if (file && state.pendingFile === file) clearImage();
}

export function closeGuardImg() {
  gi.giFile = null;
  gi.giBoxes = [];
  gi.giManual = [];
  gi.giRedactCanvas = null;
  gi.giReplace = null;
  gi.giMode = "edit";
  gi.stroke = null;
  gi.source = null;
  dropOwnUrl();
  $("giCard")?.classList.remove("gi-full");
  closeScrim(SCRIM);
}

export const handlers = { giZoom, giZoomReset, giToggleFull, giProcess, giBack, giApprove, guardImgKeep, guardImgRemove, closeGuardImg };
