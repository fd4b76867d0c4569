// The answer actions: Dismiss, Show, Retrieve, Resend and Retry.
import { Backend } from "../backend.js";
import { state } from "../shell/state.js";
import { setStatus } from "../shell/status.js";
import { renderThread } from "./view.js";
import { sendMsg, sendFlags } from "./send.js";
import { sendAgain, sendAgainRecords } from "./again.js";
import { deferResend } from "./termsgate.js";
import { askAgain } from "./history.js";
import { dismissTurn } from "./turn.js";

const at = (mi) => state.messages[Number(mi)];

async function cancelMsg(mi) {
  const m = at(mi);
  if (!m || !m.streaming || m.dismissed) return;
  m.dismissed = true;
  // The turn stops at the stage it is in; the core ends it too, also when it has not reached it yet.
  const turn = dismissTurn(m);
  // A file still on its way stops at the upload's next check.
  if (state.uploadAbort) state.uploadAbort.cancelled = true;
  renderThread();
  try {
    await Backend.cancelChat(turn);
  } catch {
    /* the answer stays dismissed */
  }
}

function showDismissed(mi) {
  const m = at(mi);
  if (!m || !m.dismissed) return;
  m.collapsed = false;
  renderThread();
}

function again(start, count, override) {
  if (state.busy) return;
  const records = state.messages.slice(start, start + count);
  // The same override object goes every time: the terms sheet finds a deferred send by it.
  const send = (at) => {
    override.historyEnd = at;
    return sendMsg(override);
  };
  sendFlags.guardBypass = true;
  if (!sendAgain(() => state.messages, start, count, send, () => state.busy)) {
    // A bypass the stopped send did not use must not carry over to the next typed question.
    sendFlags.guardBypass = false;
    // Stopped by the terms sheet: after Accept the same records come out first, so the question
    // is not asked twice.
    deferResend(override, () => {
      sendFlags.guardBypass = true;
      if (!sendAgainRecords(() => state.messages, records, send, () => state.busy)) sendFlags.guardBypass = false;
      renderThread();
    });
  }
  renderThread();
}

function answerAndQuestion(mi) {
  const i = Number(mi);
  const m = at(i);
  const q = at(i - 1);
  if (!m || m.role !== "ai" || !q || q.role !== "you" || typeof q.text !== "string" || !q.text.trim()) return null;
  return { i, q };
}

function retrieveMsg(mi) {
  const r = answerAndQuestion(mi);
  if (r) again(r.i - 1, 2, askAgain(r.q, { retry: true }));
}

function resendMsg(mi) {
  const r = answerAndQuestion(mi);
  if (r) again(r.i - 1, 2, askAgain(r.q, { fresh: true }));
}

function retryMsg(mi) {
  const i = Number(mi);
  const m = at(i);
  if (!m || m.role !== "err" || !m.retry) return;
  const text = typeof m.retry.text === "string" ? m.retry.text.trim() : "";
  if (!text) {
    state.messages.splice(i, 1);
    renderThread();
    setStatus("nothing to retry");
    return;
  }
  const q = at(i - 1);
  const withQuestion = q?.role === "you";
  // The question's own record knows the file it went with; the error record only its text.
  again(withQuestion ? i - 1 : i, withQuestion ? 2 : 1, withQuestion ? askAgain({ ...q, text }, { retry: true }) : { text, retry: true });
}

export const handlers = { cancelMsg, showDismissed, retrieveMsg, resendMsg, retryMsg };
