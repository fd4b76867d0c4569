// Links in escaped question and error text, and the picture guard. Pure.
import { escAttr, safeHttpUrl } from "../helpers.js";

export const IMG_MIME = Object.freeze({ "image/png": "png", "image/jpeg": "jpg", "image/jpg": "jpg", "image/webp": "webp", "image/gif": "gif" });
export const B64_ONLY = /^[A-Za-z0-9+/=\s]*$/;

const TRAIL = ")].,;:!?'\"";
// Escaped text holds "<" and ">" as "&lt;" and "&gt;": the run stops there too.
const RUN = /https?:\/\/(?:(?!&lt;|&gt;)[^\s<>])+/g;

// Links in already escaped text; trailing punctuation stays outside, only http(s) addresses link.
export function linkify(escaped) {
  return String(escaped ?? "").replace(RUN, (run) => {
    let end = run.length;
    // An entity is one character: quotes are trailing punctuation, "&amp;" is part of the address.
    const endsWith = (entity) => end >= entity.length && run.startsWith(entity, end - entity.length);
    for (;;) {
      if (endsWith("&quot;")) end -= 6;
      else if (endsWith("&#39;")) end -= 5;
      else if (endsWith("&amp;")) break;
      else if (end > 0 && TRAIL.includes(run[end - 1])) end--;
      else break;
    }
    const addr = run.slice(0, end);
    const plain = addr.replace(/&amp;/g, "&");
    if (!addr || safeHttpUrl(plain) === "#" || plain === "http://" || plain === "https://") return run;
    return `<a class="alink" href="${escAttr(plain)}" data-click="openLink" data-click-pass="href" data-prevent>${addr}</a>${run.slice(end)}`;
  });
}

export const imgType = (pic) => (pic && Object.prototype.hasOwnProperty.call(IMG_MIME, pic.mimeType) ? pic.mimeType : "image/jpeg");
export const imgExt = (pic) => IMG_MIME[imgType(pic)];
export const b64OrEmpty = (data) => (typeof data === "string" && B64_ONLY.test(data) ? data : "");

export const imgSrc = (pic) => `data:${imgType(pic)};base64,${b64OrEmpty(pic?.data)}`;
