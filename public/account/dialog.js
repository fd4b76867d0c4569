// The account dialog: server choice, create, reveal, restore and delete. Shown phrases and
// migration codes live only while the sheet is open.
import { Backend } from "../backend.js";
import * as Account from "../account.js";
import { state, knownServers } from "../shell/state.js";
import { $, sameServer, openScrim, closeScrim } from "../shell/ui.js";
import { paintFlat } from "../shell/settings.js";
import { refreshState } from "../shell/refresh.js";
import { routeClose, showServerCheck } from "../route/overlay.js";
import { cameraOffered, stopQrScan } from "./qr.js";
import { creditPageHtml, migratePageHtml } from "./credit-view.js";

const pages = { credit: creditPageHtml, migrate: migratePageHtml };

let acctPage = null, acctView = null, acctPhrase = null, pendingRestorePhrase = null;
let serverCustom = false;

// `bad`: the text tells of a failure, drawn as an error.
export function acctStatus(text, bad = false) {
  const line = $("acctStatus");
  if (!line) return;
  line.textContent = text || "";
  line.classList.toggle("bad", !!bad);
}

export function renderAccount() {
  if (!$("acctScrim").classList.contains("open")) {
    forgetAccountSecrets();  // a reply that lands after closing is not drawn
    return;
  }
  const v = Account.accountView({
    account: state.account, locked: state.keyringLocked, walletKept: state.walletKept, server: state.server, held: state.held, balance: state.balance,
    acctPage, acctView, acctPhrase, serverCustom, known: knownServers(), sameServer, canScan: cameraOffered(),
    redeemDollars: state.redeemDollars, migrateData: state.migrateData, pages,
  });
  $("acctCard").classList.toggle("subopen", v.sub);
  $("acctSubTitle").textContent = v.title;
  $("acctBody").innerHTML = v.html;
  const slider = $("redeemSlider");
  if (slider) paintFlat(slider);
  focusRestore();
}

function focusRestore() {
  if (acctView === "restore") setTimeout(() => $("restorePhrase")?.focus(), 0);
}

const acctScrollTop = () => ($("acctBody").scrollTop = 0);

export function openAccount() {
  acctPhrase = acctView = acctPage = null;
  openScrim("acctScrim");
  renderAccount();
}

// Nothing of a shown phrase or migration code outlives the open sheet, however it was closed.
function forgetAccountSecrets() {
  acctPhrase = pendingRestorePhrase = state.migrateData = acctView = acctPage = null;
  $("acctBody").innerHTML = "";
}
function closeAccount() {
  closeScrim("acctScrim");
  forgetAccountSecrets();
}
export function installAccountDialog() {
  new MutationObserver(() => {
    if ($("acctScrim").classList.contains("open")) return;
    stopQrScan();  // also a scan whose camera permission is still pending
    if ($("acctBody").childElementCount > 0) forgetAccountSecrets();
  }).observe($("acctScrim"), { attributes: true, attributeFilter: ["class"] });
}

function acctNav(rowEl) {
  acctPage = rowEl.getAttribute("data-page");
  acctView = acctPhrase = null;
  renderAccount();
  acctScrollTop();
}
function acctBack() {
  acctPage = acctView = acctPhrase = null;
  renderAccount();
  acctScrollTop();
}

function showRestore() {
  acctView = "restore";
  acctPhrase = null;
  renderAccount();
}
function askNew() {
  acctView = "confirmNew";
  acctPhrase = null;
  renderAccount();
}
function askDelete() {
  acctView = "confirmDelete";
  acctPhrase = null;
  renderAccount();
}
// A view of the current page, drawn at once (the migration page's confirmation and code).
export function showAcctView(view) {
  acctView = view;
  acctPhrase = null;
  renderAccount();
}
function cancelAcctView() {
  acctView = pendingRestorePhrase = null;
  renderAccount();
}
function backFromRestore() {
  if (acctView) cancelAcctView();
  else acctBack();
}

// A scanned phrase only fills the restore field: restoring still takes the user's tap.
export function fillRestorePhrase(text) {
  if (acctView !== "restore") {
    acctView = "restore";
    renderAccount();
  }
  const field = $("restorePhrase");
  if (field) field.value = String(text).trim();
  acctStatus("scanned ✓ — check the phrase, then tap Restore");
}

// Server chooser.
function srvSelected(value) {
  if (value === "__custom__") {
    serverCustom = true;
    renderAccount();
    setTimeout(() => $("srvInput")?.focus(), 0);
    return;
  }
  const entry = /^k\d+$/.test(value || "") ? knownServers()[Number(value.slice(1))] : undefined;
  if (!entry) return;
  serverCustom = false;
  saveServerAddr(entry.address);
}
function saveServer() {
  const address = ($("srvInput")?.value || "").trim();
  if (!address) {
    acctStatus(state.server ? "enter a server address to replace the current one" : "enter a server address, or pick the official server above");
    return;
  }
  saveServerAddr(address);
}
async function saveServerAddr(address) {
  try {
    await Backend.setServer(address);
  } catch (e) {
    renderAccount();
    acctStatus(`failed: ${Account.errorText(e)}`, true);
    return;
  }
  state.server = address;
  serverCustom = false;
  renderAccount();
  acctStatus("server saved ✓");
  if (state.mixOn && address) showServerCheck();
  refreshState().catch(() => {}).then(() => {
    const line = $("acctStatus");
    const shown = line?.textContent, bad = !!line?.classList.contains("bad");
    renderAccount();
    acctStatus(shown, bad);  // the redraw keeps what the line told the user
  });
}
function useOfficialServer() {
  const known = knownServers();
  if (known.length === 0) return;
  routeClose();
  state.mixState = "ok";
  saveServerAddr(known[0].address);
}

// Create, reveal, restore, delete.
async function doAccountNew(confirmed) {
  if (state.account && !confirmed) {
    askNew();
    return;
  }
  let reply;
  try {
    reply = await Backend.accountNew(!!confirmed);
  } catch (e) {
    // Without an account there is no danger page: the first-run view asks instead.
    if (!state.account && !confirmed && Account.isHeldCredit(e)) {
      acctView = "confirmNew";
      renderAccount();
      return;
    }
    acctStatus(`Could not create account: ${Account.heldMsg(e)}`, true);
    return;
  }
  await refreshState();
  acctView = null;
  acctPhrase = reply && reply.mnemonic;
  acctPage = "phrase";
  renderAccount();
}
async function doAccountReveal() {
  try {
    const reply = await Backend.accountReveal();
    acctPhrase = reply && reply.mnemonic;
    acctView = null;
    renderAccount();
  } catch (e) {
    acctStatus(Account.errorText(e), true);
  }
}
function copyPhrase() {
  Account.copyText(acctPhrase, $("copyPhraseBtn"));
}
async function doAccountRestore(confirmed) {
  const typed = ($("restorePhrase")?.value || "").trim();
  const phrase = typed || pendingRestorePhrase || "";
  if (!phrase) {
    acctStatus("Enter a phrase first.");
    return;
  }
  try {
    await Backend.accountRestore(phrase, !!confirmed);
  } catch (e) {
    if (Account.isHeldCredit(e)) {
      pendingRestorePhrase = phrase;
      acctView = "confirmRestore";
      renderAccount();
    } else {
      acctStatus(`Restore failed: ${Account.errorText(e)}`, true);
    }
    return;
  }
  pendingRestorePhrase = null;
  await refreshState();
  acctView = acctPhrase = null;
  renderAccount();
  acctStatus("restored ✓");
}
async function doAccountDelete(confirmed) {
  if (!confirmed) {
    askDelete();
    return;
  }
  try {
    await Backend.accountDelete(true);
  } catch (e) {
    acctStatus(`Delete failed: ${Account.heldMsg(e)}`, true);
    return;
  }
  await refreshState();
  acctView = acctPhrase = acctPage = null;  // a later restore lands on the landing, not the danger page
  renderAccount();
  acctStatus("account deleted");
}

export const handlers = {
  openAccount, closeAccount, acctNav, acctBack, srvSelected, saveServer, useOfficialServer, showRestore,
  backFromRestore, doAccountNew, doAccountReveal, copyPhrase, doAccountRestore,
  doAccountDelete, askNew, cancelAcctView,
};
