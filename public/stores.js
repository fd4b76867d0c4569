// The page's preferences in local storage: reads fall back to defaults, writes ignore storage errors.
import { PRUNE_DEFAULTS } from "./prune.js";
import { GUARD_DEFAULTS } from "./guard.js";

export const KEYS = Object.freeze({
  theme: "corvl.theme",
  tutorial: "corvl.tutorial",
  inputAssist: "corvl.inputAssist",
  pipeline: "corvl.pipeline",
  liveData: "corvl.liveData",
  thinkingBudget: "corvl.thinkingBudget",
  imageSize: "corvl.imageSize",
  prune: "corvl.prune",
  guard: "corvl.guard",
  devCost: "corvl_devcost",
  dlSize: "corvl.dev.dlsize",
});
export const TUT_KEY = KEYS.tutorial;

export const THEMES = Object.freeze(["A", "B", "E", "F"]);
export const THINK_STEPS = Object.freeze([0, 512, 2048, 4096]);
export const CTX_STEPS = Object.freeze([2, 4, 8, 999]);
export const IMAGE_SIZES = Object.freeze(["512", "1K", "2K", "4K"]);
export const DL_STEPS = Object.freeze([
  [768, 0.7],
  [1024, 0.75],
  [1280, 0.78],
  [1600, 0.82],
  [2048, 0.85],
]);
const DEFAULT_BUDGET = 2048;
const DEFAULT_DL_STEP = 3;

export function readKey(key) {
  try {
    const v = globalThis.localStorage.getItem(key);
    return typeof v === "string" ? v : null;
  } catch {
    return null;
  }
}

export function writeKey(key, value) {
  try {
    globalThis.localStorage.setItem(key, String(value));
  } catch {
    /* the setting then lasts for this session only */
  }
}

// Switches are on unless stored as exactly "0".
export const switchOn = (key) => readKey(key) !== "0";
export const writeSwitch = (key, on) => writeKey(key, on ? "1" : "0");

function readObject(key) {
  const raw = readKey(key);
  if (raw === null) return null;
  try {
    const v = JSON.parse(raw);
    return v && typeof v === "object" && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

export const getPruneOpts = () => ({ ...PRUNE_DEFAULTS, ...readObject(KEYS.prune) });
export const savePruneOpts = (o) => writeKey(KEYS.prune, JSON.stringify(o));
export const getGuardOpts = () => ({ ...GUARD_DEFAULTS, ...readObject(KEYS.guard) });
export const saveGuardOpts = (o) => writeKey(KEYS.guard, JSON.stringify(o));

export const inputAssistOn = () => switchOn(KEYS.inputAssist);
export const pipelineOn = () => switchOn(KEYS.pipeline);
export const liveDataOn = () => switchOn(KEYS.liveData);
export const tutorialEnabled = () => switchOn(KEYS.tutorial);
// Developer diagnostics are the one switch that is off unless stored as exactly "1".
export const devCostStored = () => readKey(KEYS.devCost) === "1";

// A whole number of thinking tokens, never negative.
export function thinkingBudget() {
  const n = Number.parseInt(readKey(KEYS.thinkingBudget) ?? "", 10);
  return Number.isFinite(n) ? Math.max(0, n) : DEFAULT_BUDGET;
}

export function imageSize() {
  const v = readKey(KEYS.imageSize);
  return IMAGE_SIZES.includes(v) ? v : "1K";
}

export function dlScale() {
  const n = Number.parseInt(readKey(KEYS.dlSize) ?? "", 10);
  const step = n >= 0 && n <= 4 ? n : DEFAULT_DL_STEP;
  const [maxDim, q] = DL_STEPS[step];
  return { maxDim, q, step };
}

export function storedTheme() {
  const v = readKey(KEYS.theme);
  return THEMES.includes(v) ? v : "A";
}

export function thinkLabel(b) {
  if (b <= 0) return "Off";
  if (b <= 512) return "Low";
  if (b <= 2048) return "Balanced";
  return "Deep";
}

// Slider positions of stored values.
export const ctxIndex = (pairs) => Math.max(0, CTX_STEPS.indexOf(pairs));
export function thinkIndex(budget) {
  const i = THINK_STEPS.indexOf(budget);
  return i < 0 ? 2 : i;
}
export const imageIndex = (size) => Math.max(0, IMAGE_SIZES.indexOf(size));

// Values of slider positions, with the defaults for a position out of range.
export const ctxAt = (i) => CTX_STEPS[i] ?? 4;
export const thinkAt = (i) => THINK_STEPS[i] ?? DEFAULT_BUDGET;
export const imageAt = (i) => IMAGE_SIZES[i] ?? "1K";

// Status lines of the settings dialog.
export function pruneSavedText(ctxPairs) {
  const what = ctxPairs >= 999 ? "full history" : `last ${ctxPairs} exchanges`;
  return `Saved — sending ${what} as context, from your next message.`;
}
export function thinkStatus(b) {
  return `reasoning depth: ${thinkLabel(b)}${b > 0 ? ` (${b} thinking tokens)` : ""}`;
}
export const imageSizeStatus = (size) => `image size: ${size}${size === "1K" ? " (default)" : ""}`;
export const guardSavedText = (enabled) => (enabled ? "Saved." : "Privacy guard disabled.");
export const dlLine = (step) => `${DL_STEPS[step][0]}px · q${DL_STEPS[step][1].toFixed(2)}`;
export const dlTick = (step) => Math.round((step / 4) * 2);
