// The settings dialog: its drill-down pages, sliders and switches, each change stored and reported.
import * as Store from "../stores.js";
import { state } from "./state.js";
import { $, openScrim, closeScrim } from "./ui.js";
import { markTheme, applyTheme } from "./themes.js";
import { guardChanged, renderMixPerfControls, renderThread, setTestnetBuy } from "./hooks.js";

export const setStatusLine = (text) => ($("setStatus").textContent = text);
const onOff = (on) => (on ? "on" : "off");

export function navPage(row) {
  const sheet = row.closest(".scrim");
  if (!sheet) return;
  const name = row.getAttribute("data-page");
  sheet.querySelector(".mland")?.classList.add("off");
  sheet.querySelectorAll(".mpage").forEach((p) => p.classList.toggle("on", p.getAttribute("data-page") === name));
  const sub = sheet.querySelector(".mh.sub .subtitle");
  if (sub) sub.textContent = row.getAttribute("data-title") || "";
  sheet.querySelector(".card")?.classList.add("subopen");
  const body = sheet.querySelector(".mb");
  if (body) body.scrollTop = 0;
}
export function navReset(sheetId) {
  const sheet = $(sheetId);
  if (!sheet) return;
  sheet.querySelector(".mland")?.classList.remove("off");
  sheet.querySelectorAll(".mpage").forEach((p) => p.classList.remove("on"));
  sheet.querySelector(".card")?.classList.remove("subopen");
  const body = sheet.querySelector(".mb");
  if (body) body.scrollTop = 0;
}
export function navBack(el) {
  const sheet = el.closest(".scrim");
  if (sheet) navReset(sheet.id);
}

// A flat slider's filled part follows its value.
export function paintFlat(slider) {
  const min = Number(slider.min) || 0, max = Number(slider.max) || 100;
  const pct = max > min ? ((Number(slider.value) - min) / (max - min)) * 100 : 0;
  slider.style.setProperty("--fill", `${pct}%`);
}
function markTicks(id, i) {
  const slider = $(id);
  if (slider) paintFlat(slider);
  $(`${id}Ticks`)?.querySelectorAll("span").forEach((s, k) => s.classList.toggle("on", k === i));
}
// A stepped slider over stored values: at(i) is the value of step i, stored under `key` as it
// moves, with its status line.
function stepSlider(id, index, at, key, status) {
  const slider = $(id);
  slider.value = index;
  markTicks(id, Number(slider.value));
  slider.oninput = () => {
    const i = Number(slider.value);
    const v = at(i);
    Store.writeKey(key, v);
    markTicks(id, i);
    setStatusLine(status(v));
  };
}
// A switch row is tinted while its switch is on.
export function syncRowTint() {
  document.querySelectorAll(".swrow").forEach((row) => {
    const sw = row.querySelector("input.sw");
    row.classList.toggle("tint", !!sw && sw.checked);
  });
}

export function applyInputAssist(on) {
  const field = $("input");
  if (!field) return;
  field.setAttribute("autocorrect", on ? "on" : "off");
  field.setAttribute("autocapitalize", on ? "sentences" : "off");
  field.spellcheck = !!on;
}

function persistSettings() {
  const o = {
    ctxPairs: Store.ctxAt(Number($("ctxSlider").value)),
    topicShift: $("swTopic").checked,
    whitespace: $("swWs").checked,
    requestTrim: $("swTrim").checked,
    handover: $("swHandover").checked,
  };
  Store.savePruneOpts(o);
  setStatusLine(Store.pruneSavedText(o.ctxPairs));
}
function persistGuard() {
  const o = { enabled: $("swGuard").checked, scanText: $("swGuardText").checked, scanImages: $("swGuardImg").checked };
  Store.saveGuardOpts(o);
  guardChanged();
  setStatusLine(Store.guardSavedText(o.enabled));
}

// A stored switch with its own status line.
function bindSwitch(id, on, onChange) {
  const sw = $(id);
  sw.checked = on;
  sw.onchange = () => onChange(sw.checked);
}

export function openSettings() {
  navReset("setScrim");

  markTheme(Store.storedTheme());
  document.querySelectorAll("[data-theme-pick]").forEach((b) => {
    b.onclick = () => {
      applyTheme(b.dataset.themePick);
      setStatusLine("theme saved");
    };
  });

  const testnet = $("testnetToggle");
  if (testnet) testnet.onchange = () => setTestnetBuy(testnet.checked);

  bindSwitch("swTut", Store.tutorialEnabled(), (on) => {
    Store.writeSwitch(Store.TUT_KEY, on);
    setStatusLine(`tutorial ${onOff(on)}`);
  });
  bindSwitch("swAssist", Store.inputAssistOn(), (on) => {
    Store.writeSwitch(Store.KEYS.inputAssist, on);
    applyInputAssist(on);
    setStatusLine(`autocorrect ${onOff(on)}`);
  });

  renderMixPerfControls();
  bindSwitch("swPipeline", Store.pipelineOn(), (on) => {
    Store.writeSwitch(Store.KEYS.pipeline, on);
    setStatusLine(`faster uploads ${onOff(on)}`);
  });
  bindSwitch("swLive", Store.liveDataOn(), (on) => {
    Store.writeSwitch(Store.KEYS.liveData, on);
    syncRowTint();
    setStatusLine(`live web search ${onOff(on)}`);
  });

  const prune = Store.getPruneOpts();
  const ctx = $("ctxSlider");
  ctx.value = Store.ctxIndex(prune.ctxPairs);
  markTicks("ctxSlider", Number(ctx.value));
  ctx.oninput = () => markTicks("ctxSlider", Number(ctx.value));
  ctx.onchange = persistSettings;

  stepSlider("thinkSlider", Store.thinkIndex(Store.thinkingBudget()), Store.thinkAt, Store.KEYS.thinkingBudget, Store.thinkStatus);
  stepSlider("imgSlider", Store.imageIndex(Store.imageSize()), Store.imageAt, Store.KEYS.imageSize, Store.imageSizeStatus);

  for (const [id, key] of [["swTopic", "topicShift"], ["swWs", "whitespace"], ["swTrim", "requestTrim"], ["swHandover", "handover"]]) {
    bindSwitch(id, !!prune[key], persistSettings);
  }

  const guard = Store.getGuardOpts();
  bindSwitch("swGuard", !!guard.enabled, persistGuard);
  bindSwitch("swGuardText", !!guard.scanText, persistGuard);
  bindSwitch("swGuardImg", !!guard.scanImages, persistGuard);

  bindSwitch("swDev", state.devCost, (on) => {
    state.devCost = on;
    Store.writeSwitch(Store.KEYS.devCost, on);
    renderThread();
    setStatusLine(`developer diagnostics ${onOff(on)}`);
  });
  const dl = $("dlSlider");
  const showDial = (step) => {
    $("dlVal").textContent = Store.dlLine(step);
    markTicks("dlSlider", Store.dlTick(step));
  };
  dl.value = Store.dlScale().step;
  showDial(Number(dl.value));
  dl.oninput = () => {
    const step = Number(dl.value);
    Store.writeKey(Store.KEYS.dlSize, step);
    showDial(step);
    setStatusLine("applies to your next image");
  };

  setStatusLine("");
  syncRowTint();
  $("devRow").classList.toggle("hidden", !state.devBuild);
  openScrim("setScrim");
}
export function closeSettings() {
  closeScrim("setScrim");
}

export const handlers = { openSettings, closeSettings, navPage, navBack };
