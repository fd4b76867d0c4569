// Calls up the layers: a folder starts something in a folder above it, which it may not import.
// The start sets every hook once, before the page starts; a hook called before that throws.
const names = [];
const set = new Map();

const hook = (name) => {
  names.push(name);
  return (...args) => {
    const fn = set.get(name);
    if (!fn) throw new Error(`hook ${name} called before the start set it`);
    return fn(...args);
  };
};

// The conversation view, the terms gate and the composer.
export const renderThread = hook("renderThread");
export const armTermsGate = hook("armTermsGate");
export const chooseModel = hook("chooseModel");
export const followEnd = hook("followEnd");
export const updateSendEnabled = hook("updateSendEnabled");
export const syncComposerHint = hook("syncComposerHint");
// Buying credit.
export const invoiceCheck = hook("invoiceCheck");
export const setTestnetBuy = hook("setTestnetBuy");
// The account dialog's QR scanner.
export const stopQrScan = hook("stopQrScan");
// The route's timing controls.
export const renderMixPerfControls = hook("renderMixPerfControls");
// The guard's scan switches changed (the attachments' OCR worker follows them).
export const guardChanged = hook("guardChanged");

// All hooks at once: a name left out or not known is refused, and nothing is set.
export function setHooks(fns) {
  const unknown = Object.keys(fns).filter((n) => !names.includes(n));
  const missing = names.filter((n) => typeof fns[n] !== "function");
  if (unknown.length > 0) throw new Error(`not a hook: ${unknown.join(", ")}`);
  if (missing.length > 0) throw new Error(`hook not given: ${missing.join(", ")}`);
  for (const n of names) set.set(n, fns[n]);
}
