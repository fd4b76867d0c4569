// The state refresh and the credit ticket in the rail. Stand-ins until the chat and money parts land.
import { Backend } from "../backend.js";
import { formatCorvl } from "../billing.js";
import { esc, versionLabel, hasThreeNumbers } from "../helpers.js";
import { state } from "../shell/state.js";
import { $, errText, cutChars, setChip } from "../shell/ui.js";
import { showUpdateGate } from "../shell/update.js";
import { applyPathState } from "../route/overlay.js";

// An empty model list is asked again a few times, 3 s apart.
let modelRetries = 0;
export function resetModelRetries() {
  modelRetries = 0;
}

export async function refreshState() {
  setChip("wake", "connecting over the mixnet…");
  try {
    const ls = await Backend.localState();
    state.server = ls?.server || null;
    state.account = ls?.account || null;
    if (typeof ls?.held === "number") state.held = ls.held;
  } catch {
    /* the state reply below is the truth */
  }
  let st;
  try {
    st = await Backend.state();
  } catch (e) {
    setChip("bad", `core · ${errText(e)}`);
    return;
  }
  state.server = st.server || null;
  state.serverAlternates = Array.isArray(st.serverAlternates) ? st.serverAlternates : [];
  state.account = st.account || null;
  state.balance = Number(st.balance) || 0;
  state.held = Number(st.held) || 0;
  state.models = Array.isArray(st.models) ? st.models : [];
  state.tiers = Array.isArray(st.tiers) ? st.tiers : [];
  state.fakePayments = !!st.fakePayments;
  state.serverTestnet = !!st.testnet;
  state.storefront = typeof st.storefront === "string" && /^[A-Z]{3}$/.test(st.storefront) ? st.storefront : null;
  state.faucetUrl = typeof st.faucetUrl === "string" && /^https:\/\//i.test(st.faucetUrl) ? st.faucetUrl : null;
  if (st.card && typeof st.card === "object") {
    state.cardInfo = { enabled: !!st.card.enabled, minUsd: Number(st.card.minUsd) || 10, methods: Array.isArray(st.card.methods) ? st.card.methods : [] };
  }
  state.devBuild = !!st.devBuild;
  if (!state.devBuild) state.devCost = false;
  renderBal();
  if (st.update && st.update.required) showUpdateGate(st.update);
  const appVersion = cutChars(st.appVersion, 32);
  const serverVersion = cutChars(st.serverVersion, 32);
  $("verLine").textContent = appVersion ? `Corvelline ${appVersion}${serverVersion ? ` · server ${serverVersion}` : ""}` : "";
  if (hasThreeNumbers(appVersion)) {
    state.appVersion = versionLabel(appVersion);
    $("appVer").textContent = `v${state.appVersion}`;
  }
  if (!state.server) setChip(null, "app · no server set");
  else applyPathState();
  if (state.models.length === 0 && modelRetries < 6) {
    modelRetries += 1;
    setTimeout(refreshState, 3000);
  }
}

export function renderBal() {
  const { balance, held, account } = state;
  $("balAmt").textContent = formatCorvl(balance);
  $("balBar").style.width = `${Math.max(2, Math.min(100, balance / 10000))}%`;
  $("acctLine").textContent = account
    ? `account ${account.fingerprint} · session #${account.sessionIndex}`
    : "no account — open Account & recovery";
  const heldLine = $("heldLine");
  heldLine.classList.toggle("hidden", !(held > 0));
  if (held > 0) {
    heldLine.innerHTML =
      `${esc(formatCorvl(Math.max(0, balance - held)))} in session · ${esc(formatCorvl(held))} on this device only` +
      `<details><summary>What this means</summary>Coins on this device are blind-signed <b>cash</b>: not linked to your account, ` +
      `not restorable from your recovery phrase. They redeem into your recoverable balance in $1 steps as you chat. ` +
      `<b>Redeem everything before deleting the app or moving to another device</b> — “Move to another device” does that for you.</details>`;
  }
}
