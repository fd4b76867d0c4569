// The handover export dialog: a preview of the tidied text, saved plain or under a passphrase.
import { PassphraseCrypto } from "../vault.js";
import * as Store from "../stores.js";
import { $, errText, openScrim, closeScrim } from "../shell/ui.js";
import { exportText, previewHtml } from "./transcript.js";
import { saveDownload } from "./download.js";

let target = null;
let saving = false;

const textOf = (conv) => exportText(conv, Store.getPruneOpts());

export function showHandover(conv) {
  target = conv;
  $("hoPreview").innerHTML = previewHtml(textOf(conv));
  $("hoPass").value = "";
  $("hoStatus").textContent = "";
  openScrim("hoScrim");
}

export function closeHandover() {
  target = null;
  closeScrim("hoScrim");
}

async function downloadHandover(encrypt) {
  const conv = target;
  if (!conv || saving) return;
  const pass = $("hoPass").value;
  if (encrypt && !pass) {
    $("hoPass").focus();
    return;
  }
  saving = true;
  $("hoStatus").textContent = "";
  try {
    const text = textOf(conv);
    const body = encrypt ? await PassphraseCrypto.encrypt(text, pass) : text;
    await saveDownload(new Blob([body], { type: "application/octet-stream" }), encrypt ? "handover.md.enc" : "handover.md");
    if (target === conv) closeHandover();
  } catch (e) {
    $("hoStatus").textContent = `export failed: ${errText(e)}`;
  } finally {
    saving = false;
  }
}

export const handlers = { showHandover, downloadHandover, closeHandover };
