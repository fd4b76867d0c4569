// The request phase line inside a streaming answer that has no text yet.
import { esc } from "../helpers.js";
import { $ } from "../shell/ui.js";

export const MIX_STEPS = Object.freeze(["Sending to mixnet", "Thinking"]);
export const MIX_TICK = 26;
export const CURSOR = `<span class="cursor"></span>`;

const phase = { step: -1, shown: "", timer: null, dlProg: null };

export function dlProgHTML(d) {
  const num = (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  const done = num(d?.done);
  const total = num(d?.total);
  const pct = total === 0 ? 0 : Math.round((done / total) * 100);
  return (
    `<div class="dlprog"><div class="dllbl">Downloading picture · ${esc(String(done))}/${esc(String(total))} chunks · ${esc(String(pct))}%</div>` +
    `<div class="dlbar"><i style="width:${esc(String(pct))}%"></i></div></div>`
  );
}

// The phase line's inner markup for a redraw.
export const phaseInner = () => (phase.dlProg ? dlProgHTML(phase.dlProg) : `${esc(phase.shown)}${CURSOR}`);

function stopTimer() {
  if (phase.timer) clearInterval(phase.timer);
  phase.timer = null;
}

export function stopMixPhase() {
  stopTimer();
  phase.shown = "";
  phase.step = -1;
}

export function setMixPhase(step) {
  if (step <= phase.step) return;
  phase.step = step;
  stopTimer();
  const word = `${MIX_STEPS[step]}...`;
  let i = 0;
  phase.timer = setInterval(() => {
    const el = $("mixphase");
    if (!el) return stopMixPhase();
    i += 1;
    phase.shown = word.slice(0, i);
    if (!phase.dlProg) el.innerHTML = phaseInner();
    if (i >= word.length) stopTimer();
  }, MIX_TICK);
}

export function startMixPhase() {
  stopMixPhase();
  phase.dlProg = null;
  setMixPhase(0);
}

export function setDlProg(d) {
  phase.dlProg = d;
  const el = $("mixphase");
  if (el && d) el.innerHTML = dlProgHTML(d);
}
export const dlProg = () => phase.dlProg;
