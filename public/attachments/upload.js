// Staging the attachment on the relay server: one pipelined transfer of small chunks, or single
// 4 MiB chunks one after another with three tries each, with progress for the sent message.
import { Backend } from "../backend.js";
import * as Store from "../stores.js";
import { state } from "../shell/state.js";
import { bytesToB64 } from "./rules.js";

export const PIPE_CHUNK = 524288;
export const SEQ_CHUNK = 4194304;
export const SPLIT_PAUSE_MS = 1500;
const TRIES = 3;

export const pipelineOn = () => Store.pipelineOn();

// `left`: the bytes of the file already handed to the mixnet when the cancel came (they may still
// reach the relay); `total`: the file's size.
const cancelledAfter = (left, total) => Object.assign(new Error("__cancelled__"), { left, total });
// How often a cancel is raised again while a call is still out: the core's signal reaches only
// what already waits, so one raised before the transfer started waiting would go unseen.
export const CANCEL_AGAIN_MS = 1000;
const CANCEL_LOOK_MS = 100;
// The core's failure text, as the message of an error.
const asError = (e) => (e instanceof Error ? e : new Error(typeof e === "string" ? e : String(e?.message ?? e)));
const wait = (ms) => new Promise((r) => setTimeout(r, ms));

// The consecutive slices of `bytes`, the last possibly shorter; none for an empty file.
export function slices(bytes, size) {
  const out = [];
  for (let at = 0; at < bytes.length; at += size) out.push(bytes.subarray(at, Math.min(bytes.length, at + size)));
  return out;
}

// `deps` lets tests give their own backend, clock, pause and mode.
export async function uploadImageChunked(pi, onProgress, abort, deps = {}) {
  const backend = deps.backend || Backend;
  const now = deps.now || (() => performance.now());
  const pause = deps.sleep || wait;
  const report = (p) => {
    if (onProgress) onProgress(p);
  };
  const isCancelled = () => !!(abort && abort.cancelled);
  const every = deps.every || ((fn, ms) => {
    const t = setInterval(fn, ms);
    return () => clearInterval(t);
  });
  // A call to the core that a cancel ends at once: the core's cancel signal is raised as soon as
  // the token is cancelled, and again while the call is still out.
  const cancellable = async (call) => {
    let raisedAt = -Infinity;
    const stop = every(() => {
      if (!isCancelled() || now() - raisedAt < CANCEL_AGAIN_MS) return;
      raisedAt = now();
      Promise.resolve()
        .then(() => backend.cancelChat())
        .catch(() => {});
    }, CANCEL_LOOK_MS);
    try {
      return await call();
    } finally {
      stop();
    }
  };

  const bytes = pi.bytes instanceof Uint8Array ? pi.bytes : new Uint8Array(pi.bytes || []);
  const total = bytes.length;
  const pipelined = deps.pipelined ?? pipelineOn();
  const size = pipelined ? PIPE_CHUNK : SEQ_CHUNK;
  const chunks = Math.max(1, Math.ceil(total / size));

  let left = 0;
  const cancelled = () => cancelledAfter(left, total);

  if (chunks > 1) {
    report({ phase: "chunk", chunks, pct: 0, kbps: 0, sent: 0, total });
    await pause(SPLIT_PAUSE_MS);
    if (isCancelled()) throw cancelled();
  }

  let begun;
  try {
    begun = await cancellable(() => backend.uploadBegin(pi.mimeType, total));
  } catch (e) {
    if (isCancelled()) throw cancelled();
    throw asError(e);
  }
  if (isCancelled()) throw cancelled();
  // Used as a text by every chunk call: any other id is no upload.
  const uploadId = begun && begun.uploadId;
  if (typeof uploadId !== "string" || uploadId === "") throw new Error("server did not accept the upload");
  report({ phase: "send", chunks, chunkIndex: 0, pct: 0, kbps: 0, sent: 0, total });

  const parts = slices(bytes, size);
  const started = now();
  const kbpsAt = (sent) => {
    const secs = (now() - started) / 1000;
    return secs > 0 ? sent / 1024 / secs : 0;
  };

  if (pipelined) {
    const texts = parts.map(bytesToB64);
    // Every chunk is handed over at once, before any acknowledgement.
    left = total;
    // Progress counts what has left the mixnet client (chunks, from the core) and what the
    // server holds (bytes), whichever is further.
    let gone = 0, held = 0;
    const num = (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
    const show = () => {
      if (isCancelled()) return;
      const sent = Math.min(total, Math.max(held, gone * size));
      const frac = total > 0 ? sent / total : 0;
      const index = Math.max(Math.min(chunks, gone), Math.min(chunks, Math.round(frac * chunks)));
      report({ phase: "send", chunks, chunkIndex: index, pct: frac, kbps: kbpsAt(sent), sent, total });
    };
    try {
      await cancellable(() => backend.uploadPipeline(uploadId, texts, (payload) => {
        held = Math.max(held, num(payload));
        show();
      }, (count) => {
        gone = Math.max(gone, Math.trunc(num(count)));
        show();
      }));
    } catch (e) {
      if (isCancelled()) throw cancelled();
      throw asError(e);
    }
    // A cancel that came as the last acknowledgement arrived still counts.
    if (isCancelled()) throw cancelled();
  } else {
    let sent = 0;
    for (let seq = 0; seq < parts.length; seq += 1) {
      if (isCancelled()) throw cancelled();
      const data = bytesToB64(parts[seq]);
      // The chunk leaves with its request; a cancel does not call it back.
      left = sent + parts[seq].length;
      for (let attempt = 1; ; attempt += 1) {
        try {
          await cancellable(() => backend.uploadChunk(uploadId, seq, data));
          break;
        } catch (e) {
          if (isCancelled()) throw cancelled();
          if (attempt >= TRIES) throw asError(e);
        }
      }
      sent += parts[seq].length;
      if (isCancelled()) throw cancelled();
      report({ phase: "send", chunks, chunkIndex: seq + 1, pct: total > 0 ? sent / total : 0, kbps: kbpsAt(sent), sent, total });
    }
  }

  const secs = (now() - started) / 1000;
  pi.xfer = { bytes: total, secs, kbps: secs > 0 ? total / 1024 / secs : 0, chunks, pipelined };
  return uploadId;
}

// The send pipeline's door: a fresh cancel token, the chip cleared the moment the question goes
// (the upload works from its own copy), then the upload.
export const META_REFUSED = "the file's metadata could not be removed — it is never uploaded";

export async function uploadAttachment(file, onProgress) {
  // Send is disabled for such a file; Enter reaches the send pipeline all the same.
  if (file && file.metaState && file.metaState.ok === false) throw new Error(META_REFUSED);
  const abort = { cancelled: false };
  state.uploadAbort = abort;
  if (state.pendingFile === file) {
    const { clearImage } = await import("./chip.js");
    clearImage();
  }
  try {
    return await uploadImageChunked(file, onProgress, abort);
  } finally {
    if (state.uploadAbort === abort) state.uploadAbort = null;
  }
}
