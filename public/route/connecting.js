// The phone splash and the connecting screen: the start's console lines, typed out while the
// first route is built, then the success mark and the brand mark.
import * as R from "../route.js";
import { state } from "../shell/state.js";
import { $ } from "../shell/ui.js";
import { maybeShowTutorial } from "../shell/tutorial.js";
import { refreshState, resetModelRetries } from "../shell/refresh.js";
import { armTermsGate, renderThread } from "../shell/hooks.js";

export const DONE_MARK_SVG =
  `<svg class="donemark" viewBox="0 0 52 52" aria-hidden="true">` +
  `<circle class="dm-c" cx="26" cy="26" r="23" fill="none"/><path class="dm-k" d="M15 27 L23 35 L37 18" fill="none"/></svg>`;
const LOGO_SVG =
  `<svg class="logomark" viewBox="0 0 116 116" role="img" aria-label="Corvelline">` +
  `<path class="lg-b" d="M28 18 H88 A14 14 0 0 1 102 32 V70 A14 14 0 0 1 88 84 H50 L30 100 L34 84 H28 A14 14 0 0 1 14 70 V32 A14 14 0 0 1 28 18 Z"/>` +
  `<line class="lg-s" x1="66" y1="22" x2="50" y2="80"/>` +
  `<rect class="lg-t" x="24" y="32" width="28" height="4" rx="2"/><rect class="lg-t" x="24" y="42" width="22" height="4" rx="2"/>` +
  `<rect class="lg-t" x="24" y="52" width="26" height="4" rx="2"/><rect class="lg-t" x="24" y="62" width="16" height="4" rx="2"/>` +
  // Widths pinned, so the rows stay inside the bubble whatever the font's advance.
  `<text class="lg-a" x="64" y="42" textLength="28">* * *</text><text class="lg-a" x="60" y="55" textLength="28">* * *</text>` +
  `<text class="lg-a" x="57" y="68" textLength="16">* *</text></svg>`;

let bootTimer = null, bootEnded = false;
const connState = { timers: [], seq: 0, awaiting: false, lastLine: null, lastCur: null };

// Ends the phone splash after `delay` ms; the first scheduled end wins.
export function endBoot(delay) {
  if (bootEnded || bootTimer) return;
  bootTimer = setTimeout(() => {
    bootEnded = true;
    document.documentElement.classList.remove("boot");
    if (state.termsDeferred) {
      state.termsDeferred = false;
      armTermsGate();
    }
  }, delay);
}
// However the start goes, the splash ends after a while.
export function armBootBackstop() {
  setTimeout(() => {
    if (!bootEnded && !bootTimer) endBoot(0);
  }, R.BOOT_BACKSTOP_MS);
}

export const emptyConnectingHTML = () => `<div class="center"><div class="conncons" id="connCons" aria-live="polite"></div></div>`;
export const emptyLogoHTML = () => `<div class="center"><div class="brandmark">${LOGO_SVG}</div></div>`;

// A console line's verdict mark.
export function stamp(row, ok = true) {
  const mark = document.createElement("span");
  mark.className = ok ? "mk ok" : "mk bad";
  mark.textContent = ok ? "✓" : "✗";
  row.append(mark);
  if (ok) row.classList.add("done");
}
export function consoleRow(parent) {
  const row = document.createElement("div");
  row.className = "cl";
  const tx = document.createElement("span");
  const cur = document.createElement("span");
  cur.className = "cur";
  row.append(tx, cur);
  parent.append(row);
  return { row, tx, cur };
}

function stopConnType() {
  connState.timers.forEach(clearTimeout);
  connState.timers = [];
  connState.seq += 1;
  connState.awaiting = false;
}
function connLater(seq, ms, fn) {
  connState.timers.push(setTimeout(() => {
    if (seq === connState.seq) fn();
  }, ms));
}
export function startConnType() {
  stopConnType();
  const seq = connState.seq;
  const cons = $("connCons");
  if (!cons) return;
  cons.innerHTML = "";
  connState.lastLine = connState.lastCur = null;
  const typeLine = (i) => {
    const { row, tx, cur } = consoleRow(cons);
    const chars = Array.from(`${R.CONN_STEPS[i]}…`);
    let n = 0;
    const next = () => {
      if (n < chars.length) {
        tx.textContent += chars[n++];
        connLater(seq, R.CONN_PACE.charMs, next);
        return;
      }
      connLater(seq, R.CONN_PACE.holdMs, () => {
        if (i < R.CONN_STEPS.length - 1) {
          cur.remove();
          stamp(row);
          connLater(seq, R.CONN_PACE.nextMs, () => typeLine(i + 1));
          return;
        }
        connState.lastLine = row;
        connState.lastCur = cur;
        connState.awaiting = true;
        if (state.mixConnected) connFinish();
      });
    };
    next();
  };
  connLater(seq, R.CONN_PACE.startMs, () => typeLine(0));
}
// The route is up and the last line waits: stamp it, draw the success mark, then the brand mark.
function connFinish() {
  if (!connState.awaiting) return;
  connState.awaiting = false;
  const cons = $("connCons");
  const line = connState.lastLine;
  if (!line || !cons || !cons.contains(line)) {
    vorbleToLogo();
    return;
  }
  connState.lastCur?.remove();
  stamp(line);
  cons.insertAdjacentHTML("beforeend", `<div class="connmark">${DONE_MARK_SVG}</div>`);
  connLater(connState.seq, 1300, () => {
    if ($("connCons")) vorbleToLogo();
  });
}
function vorbleToLogo() {
  stopConnType();
  finishLogo();
}
function finishLogo() {
  if (state.messages.length > 0) return;
  $("threadCol").innerHTML = emptyLogoHTML();
  endBoot(800);
  if (!maybeShowTutorial()) armTermsGate();
}
// The route poll saw the connection come or go.
export function onMixConnectChange(wasConnected) {
  const justConnected = state.mixConnected && !wasConnected;
  if (justConnected && (state.models.length === 0 || !state.account)) {
    resetModelRetries();
    refreshState();
  }
  if (state.messages.length > 0) {
    if (justConnected) armTermsGate();
    return;
  }
  if (justConnected) {
    if (connState.awaiting) connFinish();
    else if (!$("connCons")) vorbleToLogo();
  } else if (!state.mixConnected && wasConnected) {
    renderThread();
  }
}
