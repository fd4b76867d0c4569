// Where the thread stands after each redraw: follow the end, read a question from its top, or stay
// where the reader scrolled; and the question navigator.
import { state } from "../shell/state.js";
import { $ } from "../shell/ui.js";
import { currentQuestion } from "./qcursor.js";

export const scroll = { followStream: true, pinQuestion: false, qCursor: 0 };
// A conversation opened afresh: the view follows its end, no question pinned.
export function followEnd() {
  scroll.pinQuestion = false;
  scroll.followStream = true;
}
// The question the navigator pinned last, -1 once the view moved otherwise.
let navAt = -1;

const FOLLOW_PX = 80;
const NAV_LINE_PX = 40;
const LATEST_PX = 120;
const GESTURE_CLEAR_MS = 250;

let gesture = false;
let gestureTimer = null;
let qSyncPending = false;

export function setTop(thread, position) {
  thread.scrollTop = position;
}
const toBottom = (t) => setTop(t, t.scrollHeight);
const clearPad = (t) => (t.style.paddingBottom = "");
const questions = () => [...document.querySelectorAll("#threadCol .msg.you")];

export function pinToNode(thread, row) {
  clearPad(thread);
  if (!row) return;
  const top = row.getBoundingClientRect().top - thread.getBoundingClientRect().top + thread.scrollTop;
  setTop(thread, Math.max(0, Math.round(top - 8)));
}
// The last question row, looked for from the end of the thread.
function lastQuestion() {
  let row = $("threadCol").lastElementChild;
  while (row && !(row.classList.contains("msg") && row.classList.contains("you"))) row = row.previousElementSibling;
  return row;
}
export function pinLastQuestion(thread) {
  navAt = -1;
  pinToNode(thread, lastQuestion());
}

// After a full redraw (with the position before it) or a streaming update (without).
export function placeView(before) {
  const t = $("thread");
  if (scroll.pinQuestion) pinLastQuestion(t);
  else {
    clearPad(t);
    if (scroll.followStream) toBottom(t);
    else if (before !== undefined) setTop(t, before);
  }
  scheduleQSync();
}

export function imgSettled() {
  const t = $("thread");
  if (scroll.pinQuestion) pinLastQuestion(t);
  else if (scroll.followStream) toBottom(t);
}

export function scheduleQSync() {
  if (qSyncPending) return;
  qSyncPending = true;
  requestAnimationFrame(() => {
    qSyncPending = false;
    syncQCursor();
  });
}

export function syncQCursor() {
  const t = $("thread");
  const qs = questions();
  const edge = t.getBoundingClientRect().top;
  const atEnd = t.scrollHeight - t.scrollTop - t.clientHeight < 2;
  scroll.qCursor = currentQuestion(qs.length, (i) => qs[i].getBoundingClientRect().top - edge, NAV_LINE_PX, atEnd, scroll.pinQuestion ? navAt : -1);
  paintQNav(qs);
}

export function paintQNav(qs) {
  $("qnav").classList.toggle("hidden", qs.length === 0);
  $("qCount").textContent = qs.length ? `${scroll.qCursor + 1}/${qs.length}` : "0";
  const cur = qs[scroll.qCursor];
  for (const q of document.querySelectorAll("#threadCol .msg.qcurrent")) if (q !== cur) q.classList.remove("qcurrent");
  cur?.classList.add("qcurrent");
  updateScrollDown();
}

export function updateScrollDown() {
  const t = $("thread");
  const below = t.scrollHeight - t.scrollTop - t.clientHeight;
  const show = state.messages.length > 0 && !t.classList.contains("threadEmpty") && below > LATEST_PX;
  $("scrollDown").classList.toggle("hidden", !show);
}

export function scrollToBottom() {
  const t = $("thread");
  scroll.pinQuestion = false;
  scroll.followStream = true;
  navAt = -1;
  clearPad(t);
  toBottom(t);
  updateScrollDown();
  scheduleQSync();
}

export function qNav(direction) {
  const qs = questions();
  if (qs.length === 0) return;
  syncQCursor();
  scroll.qCursor = Math.max(0, Math.min(qs.length - 1, scroll.qCursor + Number(direction)));
  scroll.pinQuestion = true;
  scroll.followStream = false;
  navAt = scroll.qCursor;
  pinToNode($("thread"), qs[scroll.qCursor]);
  paintQNav(qs);
}

function startGesture() {
  gesture = true;
  if (gestureTimer) clearTimeout(gestureTimer);
  gestureTimer = null;
}
function endGestureSoon() {
  if (gestureTimer) clearTimeout(gestureTimer);
  gestureTimer = setTimeout(() => {
    gesture = false;
    gestureTimer = null;
  }, GESTURE_CLEAR_MS);
}

const NAV_KEYS = new Set(["PageUp", "PageDown", "Home", "End", "ArrowUp", "ArrowDown", " "]);

export function installScrollModel() {
  const t = $("thread");
  t.addEventListener("touchstart", startGesture, { passive: true });
  t.addEventListener("touchend", endGestureSoon, { passive: true });
  t.addEventListener("touchcancel", endGestureSoon, { passive: true });
  t.addEventListener("wheel", () => {
    startGesture();
    endGestureSoon();
  }, { passive: true });
  // A pointer on the thread (a scrollbar drag among them) and the navigation keys are gestures too;
  // a press on one of the thread's buttons or links is not.
  t.addEventListener("pointerdown", (e) => {
    if (!e.target?.closest?.("button, a, [data-click]")) startGesture();
  });
  window.addEventListener("pointerup", () => gesture && endGestureSoon());
  document.addEventListener("keydown", (e) => {
    const typing = e.target?.closest?.("textarea, input, select, [contenteditable]");
    // Space on a focused button presses it.
    const press = e.key === " " && e.target?.closest?.("button, [role='button']");
    if (!typing && !press && NAV_KEYS.has(e.key)) {
      startGesture();
      endGestureSoon();
    }
  });
  t.addEventListener("scroll", () => {
    if (!gesture) return;
    scroll.followStream = t.scrollHeight - t.scrollTop - t.clientHeight < FOLLOW_PX;
    scroll.pinQuestion = false;
    scheduleQSync();
  }, { passive: true });
  $("input").addEventListener("focus", () => {
    scroll.pinQuestion = false;
    scroll.followStream = true;
    clearPad(t);
    toBottom(t);
    setTimeout(() => toBottom(t), 300);
  });
}
