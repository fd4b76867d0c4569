// Drag and drop of a file onto the chat column. Counting enter and leave keeps the drop zone up
// while the pointer crosses child elements; a file dropped anywhere else never opens in the window.
import { state } from "../shell/state.js";
import { $ } from "../shell/ui.js";
import { setStatus } from "../shell/status.js";
import { attachFile } from "./intake.js";
import { carriesFiles, pickDropped } from "./files.js";
import { warmOcr } from "./ocr.js";

export const drag = { dragDepth: 0 };

const setDragging = (on) => document.body.classList.toggle("dragging", on);

export function onDragEnter(e) {
  if (state.busy || !carriesFiles(e.dataTransfer)) return;
  e.preventDefault();
  if (drag.dragDepth === 0) warmOcr();
  drag.dragDepth += 1;
  setDragging(true);
}

export function onDragOver(e) {
  if (state.busy || !carriesFiles(e.dataTransfer)) return;
  e.preventDefault();
  e.dataTransfer.dropEffect = "copy";
}

export function onDragLeave(e) {
  if (!carriesFiles(e.dataTransfer)) return;
  drag.dragDepth = Math.max(0, drag.dragDepth - 1);
  if (drag.dragDepth === 0) setDragging(false);
}

// Text dragged into the message field drops there as usual.
const isTextDropIntoField = (e) => !carriesFiles(e.dataTransfer) && !!e.target?.closest?.("textarea, input");

export function onDrop(e) {
  if (isTextDropIntoField(e)) return;
  e.preventDefault();
  e.stopPropagation();
  drag.dragDepth = 0;
  setDragging(false);
  if (state.busy) return;
  const file = pickDropped(e.dataTransfer?.files);
  if (!file) {
    setStatus("drop a file (image, PDF or text)");
    return;
  }
  attachFile(file);
}

// A file drag the column did not take (outside it, or while sending) shows no drop effect, and
// its drop does nothing.
function refuseElsewhere(e) {
  if (e.defaultPrevented || !carriesFiles(e.dataTransfer)) return;
  e.preventDefault();
  if (e.type === "dragover") e.dataTransfer.dropEffect = "none";
}

export function installDropZone() {
  const main = $("main");
  main.addEventListener("dragenter", onDragEnter);
  main.addEventListener("dragover", onDragOver);
  main.addEventListener("dragleave", onDragLeave);
  main.addEventListener("drop", onDrop);
  document.addEventListener("dragover", refuseElsewhere);
  document.addEventListener("drop", refuseElsewhere);
}

export const handlers = {};
