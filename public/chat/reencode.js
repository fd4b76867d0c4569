// A picture drawn again as plain JPEG pixels on white: nothing of the original file but its pixels
// goes along. The size follows the upload dial.
import * as Store from "../stores.js";
import { fitWithin } from "./editref.js";

export async function reencodeJpeg(bytes, mimeType) {
  const dial = Store.dlScale();
  const bitmap = await createImageBitmap(new Blob([bytes], { type: mimeType }));
  try {
    const size = fitWithin(bitmap.width, bitmap.height, dial.maxDim);
    const canvas = document.createElement("canvas");
    canvas.width = size.width;
    canvas.height = size.height;
    const ctx = canvas.getContext("2d");
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, size.width, size.height);
    ctx.imageSmoothingQuality = "high";
    ctx.drawImage(bitmap, 0, 0, size.width, size.height);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/jpeg", dial.q));
    if (!blob) throw new Error("the picture could not be encoded");
    return { bytes: new Uint8Array(await blob.arrayBuffer()), mimeType: "image/jpeg" };
  } finally {
    bitmap.close();
  }
}
