// The provider terms gate: consent per provider, the sheet, and the checks before a model is used.
import * as Store from "../stores.js";
import { state } from "../shell/state.js";
import { $, openScrim, closeScrim } from "../shell/ui.js";
import { TERMS_KEY, acceptedFrom, withConsent, vendorKey, termsBodyHtml } from "./terms.js";
import { selectModel, modelByName } from "./picker.js";

let accepted = null;
const acceptedVendors = () => (accepted ??= acceptedFrom(Store.readKey(TERMS_KEY)));

const gate = { pendingTermsModel: null, sendAfterTerms: null, termsGated: false };

// The send that the sheet interrupted runs again after Accept; the send pipeline installs it.
let resend = () => {};
export function onTermsAccepted(fn) {
  resend = fn;
}
export function rememberSend(override) {
  gate.sendAfterTerms = { override, run: null };
}
// How the remembered send runs after Accept, when it is this override's.
export function deferResend(override, run) {
  if (gate.sendAfterTerms && gate.sendAfterTerms.override === override) gate.sendAfterTerms.run = run;
}

export function isAccepted(entry) {
  return acceptedVendors().has(vendorKey(entry));
}

export function chooseModel(entry) {
  if (!entry) return;
  if (isAccepted(entry)) {
    if (entry.model !== state.currentModel) selectModel(entry);
    return;
  }
  showTerms(entry);
}

export function showTerms(entry) {
  gate.pendingTermsModel = entry;
  $("termsBody").innerHTML = termsBodyHtml(entry);
  $("termsAgree").checked = false;
  $("termsAccept").disabled = true;
  openScrim("termsScrim");
}

export function closeTerms() {
  gate.pendingTermsModel = null;
  closeScrim("termsScrim");
}

function termsAgreeToggle() {
  $("termsAccept").disabled = !$("termsAgree").checked;
}

function acceptTerms() {
  const entry = gate.pendingTermsModel;
  if (!entry) return closeTerms();
  if (!$("termsAgree").checked) return;
  const key = vendorKey(entry);
  acceptedVendors().add(key);
  Store.writeKey(TERMS_KEY, withConsent(Store.readKey(TERMS_KEY), key));
  selectModel(entry);
  closeTerms();
  const pending = gate.sendAfterTerms;
  if (pending) {
    gate.sendAfterTerms = null;
    setTimeout(() => (pending.run ? pending.run() : resend(pending.override)), 0);
  }
}

function declineTerms() {
  gate.sendAfterTerms = null;
  closeTerms();
}

export function ensureTermsForCurrent() {
  if (!state.currentModel) return true;
  const entry = modelByName(state.currentModel);
  if (entry && isAccepted(entry)) return true;
  if (entry) showTerms(entry);
  return false;
}

// The start-up check, once per run, after the phone splash. A terms sheet the user opened for a
// model of their choice meanwhile stays: accepting it must choose that model.
export function armTermsGate() {
  if (gate.termsGated) return;
  if (document.documentElement.classList.contains("boot")) {
    state.termsDeferred = true;
    return;
  }
  gate.termsGated = true;
  if ($("termsScrim").classList.contains("open")) return;
  ensureTermsForCurrent();
}

export const handlers = { acceptTerms, declineTerms, termsAgreeToggle, chooseModel };
