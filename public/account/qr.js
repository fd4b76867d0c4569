// The QR scanner: the camera through the web view, jsQR from our own assets on first use.
import * as Account from "../account.js";
import { $ } from "../shell/ui.js";
import { acctStatus, fillRestorePhrase } from "./dialog.js";

let qrStream = null, qrRAF = null, qrCanvas = null, qrCtx = null;
// Each start and each stop takes a new number: a camera granted to an older one is stopped at once.
let scanSeq = 0, scanStarting = false;

const stopTracks = (stream) => stream?.getTracks?.().forEach((t) => t.stop());

export const cameraOffered = () => !!(navigator.mediaDevices && typeof navigator.mediaDevices.getUserMedia === "function");

let jsQRLoading = null;
function loadJsQR() {
  if (typeof window.jsQR === "function") return Promise.resolve();
  if (jsQRLoading) return jsQRLoading;
  jsQRLoading = new Promise((resolve, reject) => {
    const el = document.createElement("script");
    el.src = "./vendor/jsqr.js";
    el.addEventListener("load", () => {
      if (typeof window.jsQR === "function") resolve();
      else reject(new Error("QR decoder failed to load"));
    });
    el.addEventListener("error", () => {
      el.remove();
      reject(new Error("QR decoder failed to load"));
    });
    document.head.appendChild(el);
  }).catch((e) => {
    jsQRLoading = null;
    throw e;
  });
  return jsQRLoading;
}
export async function startQrScan() {
  if (!cameraOffered()) {
    acctStatus("no camera available on this device", true);
    return;
  }
  if (qrStream || scanStarting) return;  // one scan at a time (a double click)
  const seq = ++scanSeq;
  scanStarting = true;
  let stream;
  try {
    try {
      await loadJsQR();
    } catch (e) {
      if (seq === scanSeq) acctStatus(Account.errorText(e), true);
      return;
    }
    if (seq !== scanSeq) return;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ video: { facingMode: "environment" }, audio: false });
    } catch (e) {
      if (seq === scanSeq) acctStatus(`camera error: ${Account.errorText(e)} — allow camera access`, true);
      return;
    }
  } finally {
    if (seq === scanSeq) scanStarting = false;
  }
  // Stopped (dialog closed, update sheet) while the permission was pending.
  if (seq !== scanSeq) {
    stopTracks(stream);
    return;
  }
  qrStream = stream;
  const video = $("qrVideo");
  video.setAttribute("playsinline", "");
  video.srcObject = stream;
  video.play().catch(() => {});
  $("qrScanBox").classList.remove("hidden");
  qrCanvas = document.createElement("canvas");
  qrCtx = qrCanvas.getContext("2d", { willReadFrequently: true });
  qrRAF = requestAnimationFrame(scanQrFrame);
}
function scanQrFrame() {
  qrRAF = null;
  if (!qrStream) return;
  const video = $("qrVideo");
  // A live stream may never report "enough data"; a current frame is all a decode needs.
  if (video.readyState >= video.HAVE_CURRENT_DATA && typeof window.jsQR === "function" && video.videoWidth > 0) {
    const w = video.videoWidth, h = video.videoHeight;
    qrCanvas.width = w;
    qrCanvas.height = h;
    qrCtx.drawImage(video, 0, 0, w, h);
    const code = window.jsQR(qrCtx.getImageData(0, 0, w, h).data, w, h);
    if (code && code.data) {
      stopQrScan();
      fillRestorePhrase(code.data);
      return;
    }
  }
  qrRAF = requestAnimationFrame(scanQrFrame);
}
export function stopQrScan() {
  scanSeq += 1;
  scanStarting = false;
  if (qrRAF !== null) cancelAnimationFrame(qrRAF);
  qrRAF = null;
  stopTracks(qrStream);
  qrStream = null;
  $("qrScanBox").classList.add("hidden");
  $("qrVideo").srcObject = null;
  if (qrCanvas) qrCanvas.width = qrCanvas.height = 0;  // drops the last frame's pixels
  qrCanvas = qrCtx = null;
}

export const handlers = { startQrScan, stopQrScan };
