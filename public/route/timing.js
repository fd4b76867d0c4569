// The mixnet timing settings: cover traffic, mixing delay and send rate, stored and pushed to the core.
import { Backend } from "../backend.js";
import * as R from "../route.js";
import * as Store from "../stores.js";
import { $ } from "../shell/ui.js";
import { paintFlat, syncRowTint, setStatusLine } from "../shell/settings.js";

export const getMixPerf = () => R.readMixPerf(Store.readKey(R.MIXPERF_KEY));
const saveMixPerf = (o) => Store.writeKey(R.MIXPERF_KEY, JSON.stringify(o));
export function applyMixPerf(p) {
  Backend.setMixnetPerf(p.coverMs, p.mixMs, p.sendMs, !!p.continuous).catch(() => {});
}
function perfControls() {
  return R.perfFromControls(Number($("mpCover").value), Number($("mpMix").value), Number($("mpSend").value), $("mpCont").checked);
}
function writePerfLabels(o, lead = "") {
  $("coverVal").textContent = `${lead}${R.mbpsLabel(o.coverMs)}`;
  $("mixVal").textContent = `${lead}${o.mixMs} ms`;
  $("sendVal").textContent = `${lead}${R.mbpsLabel(o.sendMs)}`;
}
function setPerfControls(o) {
  $("mpCover").value = R.coverSlider(o.coverMs);
  $("mpMix").value = o.mixMs;
  $("mpSend").value = R.sendSlider(o.sendMs);
  $("mpCont").checked = !!o.continuous;
  for (const id of ["mpCover", "mpMix", "mpSend"]) paintFlat($(id));
}
export function renderMixPerfControls() {
  const o = getMixPerf();
  setPerfControls(o);
  writePerfLabels(o);
}
const mixPerfInput = () => writePerfLabels(perfControls());
function mixPerfChange() {
  const o = perfControls();
  saveMixPerf(o);
  applyMixPerf(o);
  writePerfLabels(o);
  setStatusLine(`mixing ${o.mixMs} ms · reconnecting…`);
}
function resetMixPerf() {
  const o = { ...R.MIXPERF_DEFAULT };
  setPerfControls(o);
  writePerfLabels(o, "· ");
  syncRowTint();
  saveMixPerf(o);
  applyMixPerf(o);
  setStatusLine("reset to recommended · reconnecting…");
}

export const handlers = { resetMixPerf, mixPerfInput, mixPerfChange };
