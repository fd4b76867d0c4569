// The state refresh: the core's state reply taken into the page state, and the credit ticket.
import { Backend } from "../backend.js";
import { formatCorvl } from "../billing.js";
import { esc, versionLabel, hasThreeNumbers } from "../helpers.js";
import { KEYRING_LOCKED_LINE, walletKeptLine } from "../account.js";
import { state } from "./state.js";
import { $, errText, setChip, setModelChip } from "./ui.js";
import { showUpdateGate } from "./update.js";
import { coerceState, firstChars, keptWallet } from "./coerce.js";

const MAX_RETRIES = 6;
const RETRY_MS = 3000;

// Empty-catalogue retries made so far; a fresh round when the connection comes back.
let modelRetries = 0;
export function resetModelRetries() {
  modelRetries = 0;
}

// What the folders above draw from each reply taken in, in the order the start adds them.
const listeners = [];
export function onStateApplied(fn) {
  listeners.push(fn);
}

// Each refresh takes a number; a reply that arrives after a newer refresh started is dropped.
let refreshSeq = 0;

// The credit figures as they stand, and as a refresh last wrote them. A reply asked for before
// another writer (a redeem step, a chat reply) changed them does not replace the newer figures.
const creditNow = () => `${state.balance}/${state.held}`;
let refreshWrote = creditNow();
const changedElsewhere = (since) => creditNow() !== since && creditNow() !== refreshWrote;

// `credit`: the figures when the refresh began. Gives them as this left them, or null when
// another writer changed them meanwhile.
async function refreshLocal(credit) {
  try {
    const ls = await Backend.localState();
    state.server = ls?.server || null;
    state.account = ls?.account || null;
    state.walletKept = keptWallet(ls?.walletUnreadable);
    if (changedElsewhere(credit)) return null;
    // The balance includes what is held: it moves with the held figure, the session part stays.
    if (typeof ls?.held === "number") {
      state.balance = Math.max(0, state.balance - state.held) + ls.held;
      state.held = ls.held;
      refreshWrote = creditNow();
    }
  } catch (e) {
    console.warn("local state unavailable:", e);
    if (changedElsewhere(credit)) return null;
  }
  return creditNow();
}

export async function refreshState() {
  const seq = ++refreshSeq;
  setChip("wake", "connecting over the mixnet…");
  const credit = await refreshLocal(creditNow());
  if (seq !== refreshSeq) return;
  let st;
  try {
    st = await Backend.state();
  } catch (e) {
    if (seq !== refreshSeq) return;
    setChip("bad", `core · ${errText(e) || "error"}`);
    setModelChip("no backend", "see status ↗");
    return;
  }
  if (seq !== refreshSeq) return;
  applyState(st, credit !== null && !changedElsewhere(credit));
}

// `withCredit`: the reply's balance and held are taken too (both or neither).
function applyState(st, withCredit) {
  const c = coerceState(st, state);
  if (withCredit) {
    state.balance = c.balance;
    state.held = c.held;
    refreshWrote = creditNow();
  }
  for (const k of ["models", "tiers", "account", "fakePayments", "devBuild", "serverTestnet", "storefront", "faucetUrl", "cardInfo", "server", "serverAlternates"]) {
    state[k] = c[k];
  }
  if (c.testnetBuy === false) state.testnetBuy = false;
  state.keyringLocked = c.locked;
  state.walletKept = c.walletKept;
  if (!state.devBuild) state.devCost = false;
  if (c.updateRequired) showUpdateGate(st.update);

  const av = firstChars(st?.appVersion, 32);
  const sv = firstChars(st?.serverVersion, 32);
  $("verLine").textContent = av ? `Corvelline ${av}${sv ? ` · server ${sv}` : ""}` : "";
  if (hasThreeNumbers(av)) {
    state.appVersion = versionLabel(av);
    $("appVer").textContent = `v${state.appVersion}`;
  }
  for (const fn of listeners) fn();

  if (!state.server) {
    setChip("bad", "app · no server set");
    setModelChip("set a server", "Account & recovery");
    renderBal();
    return;
  }
  if (state.models.length === 0) {
    setModelChip("no models yet", "mixnet transport pending");
    if (modelRetries < MAX_RETRIES) {
      modelRetries += 1;
      setTimeout(refreshState, RETRY_MS);
    }
  } else {
    modelRetries = 0;
  }
  renderBal();
}

export function renderBal() {
  const { balance, held, account, keyringLocked, walletKept } = state;
  // A locked keyring, or a wallet file that could not be read, hides the balance; it is not 0.
  const unknown = keyringLocked || (!account && !!walletKept);
  $("balAmt").textContent = unknown ? "—" : formatCorvl(balance);
  $("balBar").style.width = `${unknown ? 2 : Math.max(2, Math.min(100, balance / 10000))}%`;
  $("acctLine").textContent = keyringLocked
    ? KEYRING_LOCKED_LINE
    : account
      ? `account ${account.fingerprint} · session #${account.sessionIndex}`
      : walletKept
        ? walletKeptLine(walletKept)
        : "no account — open Account & recovery";
  const heldLine = $("heldLine");
  heldLine.classList.toggle("hidden", !(held > 0) || !!keyringLocked);
  if (held > 0) {
    heldLine.innerHTML =
      `${esc(formatCorvl(Math.max(0, balance - held)))} in session · ${esc(formatCorvl(held))} on this device only` +
      `<details><summary>What this means</summary>Coins on this device are blind-signed <b>cash</b>: not linked to your account, ` +
      `not restorable from your recovery phrase. They redeem into your recoverable balance in $1 steps as you chat. ` +
      `<b>Redeem everything before deleting the app or moving to another device</b> — “Move to another device” does that for you.</details>`;
  }
}
