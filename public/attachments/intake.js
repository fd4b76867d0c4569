// Stand-in until the intake lands: takes the file as it is (no type or size check, no metadata
// removal, no scan) and shows it in the chip.
import { state } from "../shell/state.js";
import { updateSendEnabled } from "../chat/composer.js";
import { renderAttach } from "./chip.js";

export async function attachFile(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const mimeType = file.type || "application/octet-stream";
  const isImage = mimeType.startsWith("image/");
  state.pendingFile = {
    name: file.name || "file",
    size: bytes.length,
    mimeType,
    isImage,
    url: isImage ? URL.createObjectURL(new Blob([bytes], { type: mimeType })) : null,
    bytes,
    thumb: null,
    metaState: null,
    scan: null,
  };
  renderAttach();
  updateSendEnabled();
}
