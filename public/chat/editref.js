// The generated picture chosen with "Iterate / edit" as the next prompt's reference. Pure.
import { b64OrEmpty } from "./linkify.js";

export const REF_NAME = "previous picture";

// target = {mi, i}: the picture at index i of answer mi, when it has data; else null.
export function editTargetPicture(messages, target) {
  if (!target || !Array.isArray(messages)) return null;
  const m = messages[Number(target.mi)];
  const pic = m && m.role === "ai" && Array.isArray(m.images) ? m.images[Number(target.i)] : null;
  return pic && b64OrEmpty(pic.data) ? pic : null;
}

// The picture's bytes, typed with its own type (image/png when it has none).
export function refBytes(pic) {
  const bin = atob(b64OrEmpty(pic?.data).replace(/\s+/g, ""));
  const bytes = new Uint8Array(bin.length);
  for (let k = 0; k < bin.length; k++) bytes[k] = bin.charCodeAt(k);
  const mimeType = typeof pic?.mimeType === "string" && pic.mimeType ? pic.mimeType : "image/png";
  return { bytes, mimeType };
}

// The longest edge at most maxDim, never below one pixel.
export function fitWithin(width, height, maxDim) {
  const scale = Math.max(width, height) > maxDim ? maxDim / Math.max(width, height) : 1;
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}
