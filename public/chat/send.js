// The send pipeline: gates, the question and the empty answer, the upload, the pruned history, the
// chat through the bridge, the answer typed out, the credit and price, and the stored conversation.
import { Backend } from "../backend.js";
import { pruneMessages } from "../prune.js";
import { scanText } from "../guard.js";
import * as Store from "../stores.js";
import { state } from "../shell/state.js";
import { $ } from "../shell/ui.js";
import { setStatus } from "../shell/status.js";
import { renderBal } from "../shell/refresh.js";
import { openAccount } from "../account/dialog.js";
import { refreshRoute } from "../route/path.js";
import { applyPathState } from "../route/overlay.js";
import { newSession } from "../vault/rail.js";
import { persist, persistQuestion } from "../vault/persist.js";
import { uploadAttachment } from "../attachments/upload.js";
import { restoreAttachment } from "../attachments/chip.js";
import { cancelNote } from "../attachments/files.js";
import { showGuard } from "../attachments/guardmodal.js";
import { smartScanBatch } from "../attachments/ocr.js";
import { mergeFindings, b64ToBytes } from "../attachments/rules.js";
import { editTargetPic } from "../attachments/intake.js";
import { stripImageMeta } from "../attachments/strip.js";
import { renderThread, updateStreaming, setPrice } from "./view.js";
import { onSend, nudgeStops, takeLiveFlag, updateSendEnabled, shrinkComposer } from "./composer.js";
import { ensureTermsForCurrent, rememberSend, onTermsAccepted } from "./termsgate.js";
import { scroll } from "./scroll.js";
import { startMixPhase, setMixPhase, stopMixPhase, setDlProg } from "./phase.js";
import { defaultModel } from "./catalogue.js";
import { selectModel, renderMenu } from "./picker.js";
import { priceWarningNote } from "./pricewarn.js";
import {
  buildHistory, isModelGone, isTransportFailure, modelGoneText, chargeOf, settleNotes, carriedUploads, isUploadGone, uploadGoneText,
} from "./history.js";

const MAX_TOKENS = 4096;
const NEEDS_ACCOUNT = "an account is needed first — create or restore one, then send";
const DISMISSED = "dismissed — the reply wasn’t retrieved";
const REF_NAME = "previous picture";
const IMAGE_MODEL_NOTE =
  "This is an image model — it draws pictures from a description and can't answer questions. Pick a text model (e.g. Gemini 3.5 Flash-Lite) and tap Resend, or describe the picture you want.";

export const sendFlags = { guardBypass: false };

// The last files sent in this run, by upload id: one the relay has let go goes back into the composer.
const heldFiles = new Map();
const HELD_FILES = 3;
function keepFile(uploadId, file) {
  heldFiles.set(uploadId, file);
  while (heldFiles.size > HELD_FILES) heldFiles.delete(heldFiles.keys().next().value);
}

const acceptsFiles = () => state.modelAcceptsImages;
// The guard's scan is awaited before the turn is under way: a second send meanwhile ends at once.
let scanningText = false;

export async function sendMsg(override) {
  const isRetry = !!(override && override.text);
  const replay = isRetry && !override.fresh;
  const text = isRetry ? String(override.text).trim() : $("input").value.trim();
  if (state.busy || scanningText || !state.currentModel) return;
  if (state.scanning) return setStatus("scanning attachment on-device — one moment…");
  // A question asked again goes with the uploads it went with (a replay's request names them), not
  // with a file waiting in the composer for the next question.
  const carried = isRetry ? carriedUploads(override) : null;
  const file = carried ? null : state.pendingFile || null;
  if (!text && !file && !carried) return;
  if (!isRetry && nudgeStops(text)) return;
  if (!ensureTermsForCurrent()) {
    rememberSend(override);
    setStatus("accept the provider's terms — your message sends right after");
    return;
  }
  if (!state.account) {
    setStatus(NEEDS_ACCOUNT);
    return openAccount();
  }
  if ((file || carried) && !acceptsFiles()) return setStatus("this model can’t read files — pick one that can (e.g. Gemini)");
  const guard = Store.getGuardOpts();
  if (!sendFlags.guardBypass && text && guard.enabled && guard.scanText) {
    scanningText = true;
    let smart;
    try {
      smart = await smartScanBatch([text]);
    } finally {
      scanningText = false;
    }
    const findings = mergeFindings(scanText(text), smart ? smart[0] : []);
    if (findings.length > 0) {
      showGuard(findings, {
        intro: "This message looks like it contains sensitive data:",
        confirmLabel: "Send anyway",
        cancelLabel: "Let me edit",
        onConfirm: () => {
          sendFlags.guardBypass = true;
          sendMsg();
        },
      });
      return;
    }
  }
  sendFlags.guardBypass = false;
  if (!state.current) {
    state.current = newSession();
    state.messages = state.current.messages;
  }
  const img = state.modelKind === "image";
  // The edit mode lasts one prompt.
  const ref = !file && !carried && img ? editTargetPic() : null;
  state.editTarget = null;
  // A replay asks with the turns that came before the question where it stood, as when it was
  // first sent, so its kept request still matches after later turns.
  const history = replay && Number.isInteger(override.historyEnd)
    ? state.messages.slice(0, override.historyEnd)
    : state.messages.slice();
  const you = { role: "you", text };
  if (file) {
    you.att = { mimeType: file.mimeType, name: file.name, size: file.size, thumb: file.thumb };
    you.uploading = { pct: 0, kbps: 0, name: file.name };
  }
  if (ref) you.editRef = true;
  if (carried) {
    if (override.att) you.att = override.att;
    if (override.editRef) you.editRef = true;
    you.sent = carried;
  }
  state.messages.push(you);
  if (!isRetry) shrinkComposer();
  const ai = { role: "ai", text: "", streaming: true, model: state.currentModel, img };
  state.messages.push(ai);
  scroll.followStream = false;
  scroll.pinQuestion = true;
  state.busy = true;
  updateSendEnabled();
  renderThread();
  startMixPhase();

  let attachments = carried || [];
  if (file || ref) {
    const progress = (name) => (p) => {
      you.uploading = { ...p, name };
      renderThread();
    };
    try {
      if (file) {
        setStatus("uploading over the mixnet…");
        const uploadId = await uploadAttachment(file, progress(file.name));
        if (file.xfer) you.xfer = file.xfer;
        attachments = [{ mimeType: file.mimeType, uploadId }];
        keepFile(uploadId, file);
      } else {
        const raw = new Blob([b64ToBytes(ref.data)], { type: ref.mimeType || "image/png" });
        const { bytes, mimeType } = await stripImageMeta(raw);
        setStatus("sending the picture above as reference…");
        const uploadId = await uploadAttachment({ mimeType, name: REF_NAME, size: bytes.length, bytes }, progress(REF_NAME));
        you.uploading = null;
        attachments = [{ mimeType, uploadId }];
      }
      // What a Retry or Retrieve sends again, so its kept request is found and the file goes along.
      you.sent = attachments;
    } catch (e) {
      const why = e && e.message ? e.message : String(e);
      stopMixPhase();
      state.busy = false;
      ai.streaming = false;
      you.uploading = null;
      if (ai.dismissed) {
        // Dismissed while the file was still on its way: the turn ends like any dismissed one.
        ai.dismissFailed = true;
        renderThread();
        updateSendEnabled();
        setStatus(DISMISSED);
        persist(text);
      } else if (why.includes("__cancelled__")) {
        state.messages.splice(state.messages.indexOf(you), 2);
        // The question and its file go back into the composer.
        const input = $("input");
        if (!isRetry && input && !input.value) input.value = text;
        restoreAttachment(file);
        renderThread();
        updateSendEnabled();
        setStatus(cancelNote(e.left, e.total));
      } else {
        state.messages[state.messages.indexOf(ai)] = { role: "err", text: `file upload failed: ${why}`, retry: { text } };
        renderThread();
        updateSendEnabled();
        setStatus("upload failed");
        // Stored like any failed turn, so the question is still there after a restart.
        persist(text);
      }
      return;
    }
  }
  you.uploading = null;
  // Stored before it leaves, so a crash while the answer travels leaves the question with Retry;
  // the history is prepared while the store writes.
  const stored = persistQuestion(text, ai, text);
  setStatus("streaming…");
  renderThread();

  const messages = pruneMessages(buildHistory(history, text, attachments), Store.getPruneOpts());
  const live = takeLiveFlag();
  const started = Date.now();
  let sentAt = 0;
  let firstAt = 0;
  const requestedSize = Store.imageSize();
  const modelLabel = $("modelName").textContent || state.currentModel;
  const firstData = () => {
    if (!firstAt) firstAt = Date.now();
  };
  await stored;

  await Backend.chat(
    {
      model: state.currentModel, messages, maxTokens: MAX_TOKENS, free: state.modelTier === "free", live,
      thinkingBudget: Store.thinkingBudget(), bigReply: img, retry: replay, imageSize: requestedSize,
    },
    {
      onPhase(phase, info) {
        if (phase === "route") applyPathState();
        else if (phase === "sent") {
          setMixPhase(1);
          if (!sentAt) sentAt = Date.now();
        } else if (phase === "redeeming") setStatus("session credit low — redeeming held credit…");
        else if (phase === "image") {
          firstData();
          stopMixPhase();
          const n = (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
          setDlProg({ done: n(info?.done), total: n(info?.total) });
        }
      },
      onDelta(slice) {
        firstData();
        stopMixPhase();
        ai.text += slice;
        updateStreaming();
      },
      onDone(reply) {
        stopMixPhase();
        setDlProg(null);
        ai.streaming = false;
        state.busy = false;
        const usage = reply && typeof reply.usage === "object" ? reply.usage : null;
        if (ai.dismissed) {
          ai.collapsed = true;
          const charge = chargeOf(usage);
          if (charge !== null) ai.paidCorvl = charge;
        }
        firstData();
        if (typeof reply?.balance === "number") {
          state.balance = reply.balance;
          if (typeof reply.held === "number") state.held = reply.held;
          renderBal();
        }
        if (Array.isArray(reply?.images) && reply.images.length) ai.images = reply.images;
        if (!ai.text && !ai.images) {
          if (img) {
            ai.note = IMAGE_MODEL_NOTE;
            ai.noteKind = "rust";
          } else ai.text = "(the model returned no content)";
          ai.canResend = true;
        }
        const ms = Date.now() - started;
        const net = sentAt ? Math.max(0, firstAt - sentAt) : 0;
        ai.audit = usage?.billing ? { cost: usage.billing.costCorvl, charge: usage.billing.priceCorvl, ms, net } : { ms, net };
        if (net) state.lastRtt = net;
        if (usage?.imageSize) ai.audit.size = usage.imageSize;
        settleNotes(ai, { imageSize: usage?.imageSize, requestedSize, label: modelLabel, warning: priceWarningNote(reply?.priceWarning) });
        renderThread();
        setPrice(usage);
        persist(text);
        updateSendEnabled();
      },
      onError(errText) {
        stopMixPhase();
        setDlProg(null);
        ai.streaming = false;
        state.busy = false;
        let shown = errText;
        if (isModelGone(errText)) {
          const gone = state.currentModel;
          state.models = state.models.filter((m) => m.model !== gone);
          state.currentModel = null;
          const d = defaultModel(state.models);
          if (d) selectModel(d);
          renderMenu();
          shown = modelGoneText(gone, d ? d.model : null);
        }
        if (ai.dismissed) {
          ai.dismissFailed = true;
          renderThread();
          setStatus(DISMISSED);
          persist(text);
          updateSendEnabled();
          return;
        }
        if (attachments.length && isUploadGone(errText)) {
          // Nothing to replay: the relay no longer holds the file. It goes up again with a new send.
          const back = attachments.map((a) => heldFiles.get(a.uploadId)).find(Boolean);
          state.messages[state.messages.indexOf(ai)] = { role: "err", text: uploadGoneText(!!back) };
          if (back) {
            const input = $("input");
            if (input && !input.value) input.value = text;
            restoreAttachment(back);
          }
          renderThread();
          setStatus("error");
          persist(text);
          updateSendEnabled();
          return;
        }
        state.messages[state.messages.indexOf(ai)] = { role: "err", text: shown, retry: { text } };
        renderThread();
        setStatus("error");
        persist(text);
        updateSendEnabled();
        if (isTransportFailure(errText)) refreshRoute();
      },
    }
  );
}

onSend(sendMsg);
onTermsAccepted(sendMsg);
