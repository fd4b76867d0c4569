// What the pictures' reader does to a picture before Tesseract reads it, and the small picture a
// fresh reader warms up on. It runs in the reader's page (reader.html), so the pixel work and the
// engine's code compiled for it end with the reader's web process.
import { greyContrast, ocrScale } from "./rules.js";

// A picture element once its image has decoded.
export function loadImage(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("decode failed"));
    img.src = url;
  });
}

// A picture of a few printed lines, as a data URL.
export function printedLines() {
  const c = document.createElement("canvas");
  c.width = 600;
  c.height = 200;
  const g = c.getContext("2d");
  g.fillStyle = "#fff";
  g.fillRect(0, 0, c.width, c.height);
  g.fillStyle = "#000";
  g.font = "28px sans-serif";
  ["Account 1234 5678", "Name on the card", "Valid until 12/30"].forEach((t, i) => g.fillText(t, 24, 50 + 55 * i));
  return c.toDataURL("image/png");
}

// Grey, contrast raised, small pictures enlarged: a PNG data URL, or the source on any failure.
export async function preprocessForOcr(src) {
  try {
    const img = await loadImage(src);
    const s = ocrScale(img.naturalWidth, img.naturalHeight);
    const canvas = document.createElement("canvas");
    canvas.width = Math.round(img.naturalWidth * s);
    canvas.height = Math.round(img.naturalHeight * s);
    const ctx = canvas.getContext("2d");
    ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
    const data = ctx.getImageData(0, 0, canvas.width, canvas.height);
    greyContrast(data.data);
    ctx.putImageData(data, 0, 0);
    return canvas.toDataURL("image/png");
  } catch {
    return src;
  }
}

// A data URL or a Blob prepared as above; a Blob that cannot be goes as it is.
export async function preparePicture(picture) {
  if (typeof picture === "string") return preprocessForOcr(picture);
  const url = URL.createObjectURL(picture);
  try {
    const prepared = await preprocessForOcr(url);
    return prepared === url ? picture : prepared;
  } finally {
    URL.revokeObjectURL(url);
  }
}
