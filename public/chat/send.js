// The send pipeline: gates, the question and the empty answer, the upload, the pruned history, the
// chat through the bridge, the answer typed out, the credit and price, and the stored conversation.
// Each turn carries one cancel signal (chat/turn.js): a Dismiss ends whatever stage it is in, and a
// turn dismissed before its request left is not sent.
import { Backend } from "../backend.js";
import { uuid } from "../helpers.js";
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
import { beginTurn, endTurn, unlessAborted } from "./turn.js";
import {
  buildHistory, isModelGone, isTransportFailure, modelGoneText, chargeOf, settleNotes, carriedUploads, isUploadGone, uploadGoneText,
  isNotSent, FILE_NOT_HELD,
} from "./history.js";

const MAX_TOKENS = 4096;
export const NEEDS_ACCOUNT = "an account is needed first — create or restore one, then send";
// The account is on this device, its key in the locked keyring.
export const ACCOUNT_LOCKED = "the system keyring is locked — unlock it to send; your account is still on this device";
const DISMISSED = "dismissed — the reply wasn’t retrieved";
const NOT_SENT = "dismissed — not sent";
const REF_NAME = "previous picture";
const IMAGE_MODEL_NOTE =
  "This is an image model — it draws pictures from a description and can't answer questions. Pick a text model (e.g. Gemini 3.5 Flash-Lite) and tap Resend, or describe the picture you want.";

export const sendFlags = { guardBypass: false };

// The last files of this run, by upload id (one the relay has let go goes back into the composer)
// and by the id of the question's attachment (a question whose upload did not finish sends it again,
// also once its conversation was opened anew from the store).
const HELD_FILES = 3;
const heldFiles = new Map();
const questionFiles = new Map();
function keep(map, key, file) {
  map.delete(key);
  map.set(key, file);
  while (map.size > HELD_FILES) map.delete(map.keys().next().value);
}

const acceptsFiles = () => state.modelAcceptsImages;
// The guard's scan is awaited before the turn is under way: a second send meanwhile ends at once.
let scanningText = false;

// What is asked, after the gates that need no wait; null when one of them stopped the send.
function askOf(override) {
  const isRetry = !!(override && override.text);
  const replay = isRetry && !override.fresh;
  const text = isRetry ? String(override.text).trim() : $("input").value.trim();
  if (state.busy || scanningText || !state.currentModel) return null;
  if (state.scanning) return setStatus("scanning attachment on-device — one moment…"), null;
  // A question asked again goes with the uploads it went with (a replay's request names them), not
  // with a file waiting in the composer for the next question; one whose upload did not finish
  // takes its own file again, or the one attached in its place.
  const carried = isRetry ? carriedUploads(override) : null;
  const unsent = isRetry && !carried && override.att ? override.att : null;
  const file = carried ? null : (unsent && questionFiles.get(unsent.id)) || state.pendingFile || null;
  if (!text && !file && !carried) return null;
  if (!isRetry && nudgeStops(text)) return null;
  if (!ensureTermsForCurrent()) {
    rememberSend(override);
    setStatus("accept the provider's terms — your message sends right after");
    return null;
  }
  if (!state.account) {
    setStatus(state.keyringLocked ? ACCOUNT_LOCKED : NEEDS_ACCOUNT);
    openAccount();
    return null;
  }
  if ((file || carried || unsent) && !acceptsFiles()) return setStatus("this model can’t read files — pick one that can (e.g. Gemini)"), null;
  return { override, isRetry, replay, text, carried, file, unsent };
}

const wantsTextScan = (text) => {
  const guard = Store.getGuardOpts();
  return !sendFlags.guardBypass && !!text && guard.enabled && guard.scanText;
};

// The guard's scan of the question; false when it found something and asked first.
async function textScanPasses(text) {
  scanningText = true;
  let smart;
  try {
    smart = await smartScanBatch([text]);
  } finally {
    scanningText = false;
  }
  const findings = mergeFindings(scanText(text), smart ? smart[0] : []);
  if (findings.length === 0) return true;
  showGuard(findings, {
    intro: "This message looks like it contains sensitive data:",
    confirmLabel: "Send anyway",
    cancelLabel: "Let me edit",
    onConfirm: () => {
      sendFlags.guardBypass = true;
      sendMsg();
    },
  });
  return false;
}

function ensureConversation() {
  if (state.current) return;
  state.current = newSession();
  state.messages = state.current.messages;
}

// A question asked again whose file is no longer held here: it stays with an error that asks for
// the file, and its chip asks too.
function fileNotHeld({ text, unsent }) {
  ensureConversation();
  state.messages.push({ role: "you", text, att: { ...unsent, missing: true } }, { role: "err", text: FILE_NOT_HELD, retry: { text } });
  renderThread();
  setStatus("attach the file again");
  persist(text);
}

// The question and the empty answer, the turn's cancel, and the busy page.
function openTurn({ override, isRetry, replay, text, carried, file }) {
  ensureConversation();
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
    you.att = { id: uuid(), mimeType: file.mimeType, name: file.name, size: file.size, thumb: file.thumb };
    you.uploading = { pct: 0, kbps: 0, name: file.name };
    keep(questionFiles, you.att.id, file);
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
  return { ...beginTurn(ai), isRetry, replay, text, carried, file, ref, history, you, ai, img };
}

// Every end of a turn: the phase line stops and the page is free again.
function settle({ ai }) {
  stopMixPhase();
  setDlProg(null);
  ai.streaming = false;
  delete ai.left;
  state.busy = false;
  endTurn(ai);
}

// Dismissed before its request left: nothing was sent. The question's own store lands first.
function endNotSent(turn, stored) {
  settle(turn);
  turn.you.uploading = null;
  turn.ai.notSent = true;
  renderThread();
  updateSendEnabled();
  setStatus(NOT_SENT);
  Promise.resolve(stored).then(() => persist(turn.text));
}

// The file (or the picture above, as reference) on the relay; the uploads to send with the question,
// or null when the turn ended here.
async function uploadStage(turn) {
  const { you, ai, file, ref, text, isRetry, signal } = turn;
  if (!file && !ref) return turn.carried || [];
  const progress = (name) => (p) => {
    you.uploading = { ...p, name };
    renderThread();
  };
  let attachments;
  try {
    if (file) {
      setStatus("uploading over the mixnet…");
      const uploadId = await uploadAttachment(file, progress(file.name));
      if (file.xfer) you.xfer = file.xfer;
      attachments = [{ mimeType: file.mimeType, uploadId }];
      keep(heldFiles, uploadId, file);
    } else {
      const raw = new Blob([b64ToBytes(ref.data)], { type: ref.mimeType || "image/png" });
      const { bytes, mimeType } = await stripImageMeta(raw);
      if (signal.aborted) return endNotSent(turn), null;
      setStatus("sending the picture above as reference…");
      const uploadId = await uploadAttachment({ mimeType, name: REF_NAME, size: bytes.length, bytes }, progress(REF_NAME));
      attachments = [{ mimeType, uploadId }];
    }
  } catch (e) {
    // Dismissed while the file was still on its way: the question was not sent.
    if (signal.aborted) return endNotSent(turn), null;
    const why = e && e.message ? e.message : String(e);
    settle(turn);
    you.uploading = null;
    if (why.includes("__cancelled__")) {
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
    return null;
  }
  you.uploading = null;
  if (signal.aborted) return endNotSent(turn), null;
  // What a Retry or Retrieve sends again, so its kept request is found and the file goes along.
  you.sent = attachments;
  return attachments;
}

// The question stored, then sent; the answer or the error lands in the turn's records.
async function chatStage(turn, attachments) {
  const { you, ai, text, img, replay, history, signal } = turn;
  you.uploading = null;
  // Stored before it leaves, so a crash while the answer travels leaves the question with Retry;
  // the history is prepared while the store writes.
  const stored = persistQuestion(text);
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
  const aborted = {};
  if ((await unlessAborted(stored, signal, aborted)) === aborted || signal.aborted) return endNotSent(turn, stored);

  await Backend.chat(
    {
      model: state.currentModel, messages, maxTokens: MAX_TOKENS, free: state.modelTier === "free", live,
      thinkingBudget: Store.thinkingBudget(), bigReply: img, retry: replay, imageSize: requestedSize, turn: turn.id,
    },
    {
      onPhase(phase, info) {
        if (phase === "route") applyPathState();
        else if (phase === "sent") {
          setMixPhase(1);
          if (!sentAt) sentAt = Date.now();
          if (!ai.left) {
            ai.left = true;
            if (ai.dismissed || img) renderThread();
          }
        } else if (phase === "redeeming") {
          // The server refused the request unbilled; it leaves again after the top-up.
          ai.left = false;
          if (ai.dismissed || img) renderThread();
          setStatus("session credit low — redeeming held credit…");
        }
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
        settle(turn);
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
        // Stored: the core may forget the turn's kept request (till then a Retry replays it unbilled).
        persist(text).then((saved) => saved && Backend.chatReceived(turn.id)).catch(() => {});
        updateSendEnabled();
      },
      onError(errText) {
        if (ai.dismissed && isNotSent(errText)) return endNotSent(turn);
        settle(turn);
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
          const input = $("input");
          // Put back only where the composer is free for both, so the text tells where they are.
          const putBack = !!back && !state.pendingFile && !!input && (!input.value || input.value === text);
          state.messages[state.messages.indexOf(ai)] = { role: "err", text: uploadGoneText(putBack) };
          if (putBack) {
            input.value = text;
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

export async function sendMsg(override) {
  const asked = askOf(override);
  if (!asked) return;
  // Awaited only when it runs: a send with nothing to scan starts its turn before it returns.
  if (wantsTextScan(asked.text) && !(await textScanPasses(asked.text))) return;
  sendFlags.guardBypass = false;
  if (asked.unsent && !asked.file) return fileNotHeld(asked);
  const turn = openTurn(asked);
  const attachments = await uploadStage(turn);
  if (attachments) await chatStage(turn, attachments);
}

onSend(sendMsg);
onTermsAccepted(sendMsg);
