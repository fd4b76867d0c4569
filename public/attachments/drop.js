// Attachments. Stand-in until it lands: the drop zone shows while a file is dragged over the
// window.
import { state } from "../shell/state.js";
import { $ } from "../shell/ui.js";

const hasFiles = (e) => Array.from(e.dataTransfer?.types || []).includes("Files");
export function onDragEnter(e) {
  if (!hasFiles(e)) return;
  e.preventDefault();
  if (!state.busy) document.body.classList.add("dragging");
}
export function onDragOver(e) {
  if (hasFiles(e)) e.preventDefault();
}
export function onDragLeave(e) {
  if (!e.relatedTarget || !$("main").contains(e.relatedTarget)) document.body.classList.remove("dragging");
}
export function onDrop(e) {
  e.preventDefault();
  document.body.classList.remove("dragging");
}

export function installDropZone() {
  const main = $("main");
  main.addEventListener("dragenter", onDragEnter);
  main.addEventListener("dragover", onDragOver);
  main.addEventListener("dragleave", onDragLeave);
  main.addEventListener("drop", onDrop);
}

export const handlers = {};
