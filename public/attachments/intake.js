// The attachment intake: a picked or dropped file becomes the one waiting attachment once its
// metadata is removed, then its content is scanned on the device and the result shown on the chip.
import { Backend, isIOSNative } from "../backend.js";
import * as Store from "../stores.js";
import { state } from "../shell/state.js";
import { $, errText } from "../shell/ui.js";
import { setStatus } from "../shell/status.js";
import { renderThread, updateSendEnabled, syncComposerHint } from "../shell/hooks.js";
import { renderAttach, clearImage } from "./chip.js";
import { stripImageMeta, stripPdfMeta, makeThumb } from "./strip.js";
import { cleanedPdf } from "./pdfmeta.js";
import { scanFileForSensitive, warmOcr } from "./ocr.js";
import { showGuard } from "./guardmodal.js";
import { runScan } from "./scanrun.js";
import { BUSY, FILE_INTRO, META, THUMB_EDGE, b64ToBytes, intakeRefusal, metaKind, pageTitle, scanLimitMs } from "./rules.js";

export { MAX_IMG, ACCEPT_RE, bytesToB64, b64ToBytes, fileIcon } from "./rules.js";
export { stripImageMeta, stripPdfMeta, loadPdfLib, makeThumb } from "./strip.js";

export const isVisionModel = () => !!state.modelAcceptsImages;

const readBytes = async (file) => new Uint8Array(await file.arrayBuffer());

// The cleaned bytes, type and metadata state of a file.
async function removeMetadata(file) {
  switch (metaKind(file.type)) {
    case "image":
      try {
        const r = await stripImageMeta(file);
        return { bytes: r.bytes, mimeType: r.mimeType, metaState: { ok: true, label: META.imageOk } };
      } catch {
        return { bytes: await readBytes(file), mimeType: file.type, metaState: { ok: false, label: META.imageBad } };
      }
    case "pdf": {
      const { bytes, metaState, error } = await cleanedPdf(stripPdfMeta, await readBytes(file));
      if (error) console.warn("[guard] PDF metadata removal failed:", errText(error));
      return { bytes, mimeType: file.type, metaState };
    }
    default:
      return { bytes: await readBytes(file), mimeType: file.type, metaState: { ok: true, label: META.none } };
  }
}

const review = (...args) => import("./review.js").then((m) => m.showGuardImage(...args));

// The function the chip's "found" button calls, for the kind of result.
function opener(kind, captured, result) {
  if (kind === "page") {
    const page = result.page;
    return () =>
      review(captured, page.boxes, result.findings, {
        title: pageTitle(page),
        imgUrl: page.png,
        replace: (next) => {
          if (state.pendingFile !== captured) return;
          if (captured.url) URL.revokeObjectURL(captured.url);
          next.metaState = captured.metaState;
          next.scan = { state: "clean", chars: 0, redacted: true };
          state.pendingFile = next;
          renderAttach();
        },
      });
  }
  if (kind === "boxes") return () => review(captured, result.boxes, result.findings);
  return () =>
    showGuard(result.findings, {
      intro: FILE_INTRO,
      confirmLabel: "Keep it",
      cancelLabel: "Remove file",
      onCancel: () => {
        if (state.pendingFile === captured) clearImage();
      },
    });
}

function scanAttachment(captured) {
  const guard = Store.getGuardOpts();
  if (!(guard.enabled && guard.scanImages)) {
    captured.scan = { state: "off" };
    renderAttach();
    return;
  }
  return runScan(captured, { state, scan: scanFileForSensitive, render: renderAttach, sendButton: updateSendEnabled, opener }, scanLimitMs());
}

// The intakes begun so far; only the latest may become the attachment.
let intakes = 0;

// Takes a file in; returns once both checks are done and never throws.
export async function attachFile(file) {
  if (!file) return;
  if (state.busy) return setStatus(BUSY);
  const refusal = intakeRefusal(file);
  // A refused pick replaces nothing, not even a pick still on its way.
  if (refusal) return setStatus(refusal);
  const intake = ++intakes;
  // Pictures are read by OCR: its worker loads while the metadata goes.
  if (/^image\//i.test(String(file.type))) warmOcr();
  try {
    const isImage = String(file.type).toLowerCase().startsWith("image/");
    const { bytes, mimeType, metaState } = await removeMetadata(file);
    let url = null;
    let thumb = null;
    if (isImage) {
      url = URL.createObjectURL(new Blob([bytes], { type: mimeType }));
      thumb = await makeThumb(url, THUMB_EDGE);
    }
    // A later pick finished or is still on its way: it wins, whatever finishes last.
    if (intake !== intakes) {
      if (url) URL.revokeObjectURL(url);
      return;
    }
    const previous = state.pendingFile;
    if (previous) {
      if (previous.url) URL.revokeObjectURL(previous.url);
      state.scanGen += 1; // the replaced file's scan publishes nothing
      state.scanning = false;
    }
    const pending = { name: file.name, size: bytes.length, mimeType, isImage, url, bytes, thumb, metaState, scan: null };
    state.pendingFile = pending;
    renderAttach();
    updateSendEnabled();
    $("input")?.focus();
    await scanAttachment(pending);
  } catch (e) {
    if (intake !== intakes) return;
    state.scanning = false;
    updateSendEnabled();
    setStatus(`could not read file: ${errText(e)}`);
  }
}

// The composer's hidden file input.
export function onImagePicked(input) {
  const el = input && input.files ? input : $("imgInput");
  const file = el && el.files && el.files[0];
  if (el) el.value = "";
  if (!file || state.busy) return;
  return attachFile(file);
}

const openPicker = () => $("imgInput")?.click();
const hideMenu = () => $("attachMenu")?.classList.add("hidden");

export function attachTap() {
  if (state.busy) return;
  warmOcr();
  if (isIOSNative()) $("attachMenu")?.classList.remove("hidden");
  else openPicker();
}
export const pickImage = attachTap;
export function pickFile() {
  hideMenu();
  if (state.busy) return;
  warmOcr();
  openPicker();
}
export const closeAttachMenu = hideMenu;

export async function pickNative(source) {
  hideMenu();
  if (state.busy) return;
  try {
    const r = await Backend.pickImage(source);
    if (!r) return;
    const type = r.mimeType || "image/jpeg";
    await attachFile(new File([b64ToBytes(r.dataB64)], r.name || "photo.jpg", { type }));
  } catch (e) {
    setStatus(`picker: ${errText(e)}`);
  }
}

// The generated picture chosen as the reference of the next prompt of a picture model.
export function editTargetPic() {
  const t = state.editTarget;
  const m = t && state.messages[t.mi];
  const pic = m && m.role === "ai" && Array.isArray(m.images) ? m.images[t.i] : null;
  return pic && pic.data ? pic : null;
}

export function iterateImg(mi, i) {
  const t = state.editTarget;
  state.editTarget = t && t.mi === mi && t.i === i ? null : { mi, i };
  if (state.editTarget && !editTargetPic()) state.editTarget = null;
  renderThread();
  syncComposerHint();
  updateSendEnabled();
  setStatus(state.editTarget ? "next prompt changes the selected picture" : "next prompt draws a fresh picture");
  if (state.editTarget) $("input")?.focus();
}

export const handlers = { attachTap, pickImage, pickFile, closeAttachMenu, pickNative, onImagePicked, iterateImg };
