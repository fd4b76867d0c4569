// The buy dialog: amount tiles, coin or card, Continue, and the payment view of the raised invoice
// with its status poll, countdown and chain-watch line.
import { Backend, isNative } from "../backend.js";
import { formatCorvl } from "../billing.js";
import { esc, corvlLine, cardLabelShort, cardLabelLong } from "../helpers.js";
import { copyText } from "../account.js";
import { state } from "../shell/state.js";
import { $, errText, openScrim, closeScrim } from "../shell/ui.js";
import { openAccount } from "../account/dialog.js";
import { refreshState } from "../shell/refresh.js";
import { openOutside } from "../shell/links.js";
import { appResumed } from "../route/overlay.js";
import { TESTNET_USD, tierDollars, tierTiles, continueButton, fmtCountdown, expiryText, watchView, watchAge } from "./offer.js";
import { isCardInv, cardCheckoutOf, hasInvoiceId } from "./pending-list.js";
import { payPanel } from "./paypanel.js";
import { addPending, removePending, renderPending, tickPending } from "./pending.js";

export { TESTNET_USD, fmtCountdown };

const POLL_MS = 10000;
const PICK = "Pick an amount and a coin.";
const TESTNET_PICK = "Testnet purchase — $1, paid by the faucet. Continue to raise the invoice.";
const METHODS = ["nyx", "btc", "card"];

let selectedTier = null;
let selectedMethod = "nyx";
export let activeInvoice = null;
let pollTimer = null;
export let pollNow = null;
let pollFails = 0;
let countdownTimer = null;
let pendRefreshTimer = null;
let payDests = [];
let payMemos = [];
let lastWatch = null;
let watchTicker = null;
let raising = false;

const show = (id, on) => $(id)?.classList.toggle("hidden", !on);

function setStatus(text, busy = false, warn = false) {
  const line = $("buyStatus");
  if (!line) return;
  line.textContent = text;
  line.classList.toggle("busy", busy);
  line.classList.toggle("warn", warn);
}

const cardAvailable = () => state.cardInfo.enabled === true && !state.testnetBuy;

function markMethod() {
  for (const el of document.querySelectorAll("#methodRow [data-method]")) {
    el.classList.toggle("sel", el.getAttribute("data-method") === selectedMethod);
  }
}

function syncCardRow() {
  const row = $("pmCard");
  if (!row) return;
  row.classList.toggle("hidden", !cardAvailable());
  $("pmCardName").textContent = cardLabelShort(state.cardInfo);
  row.title = `${cardLabelLong(state.cardInfo)} via Mollie (EU) — opens a checkout in your browser`;
  if (!cardAvailable() && selectedMethod === "card") {
    selectedMethod = "nyx";
    markMethod();
  }
}

function renderBuyBal() {
  $("buyBal").innerHTML =
    `Balance <b>${esc(corvlLine(state.balance))}</b> · fixed amounts only — everyone buys the same, so a purchase reveals no per-user fingerprint.`;
}

export function renderTiers() {
  const tiles = tierTiles({
    tiers: state.tiers, testnet: state.testnetBuy, method: selectedMethod, minUsd: state.cardInfo.minUsd, selected: selectedTier,
  });
  $("tierRow").innerHTML = tiles
    .map(
      (t) =>
        `<button class="tier${t.selected ? " sel" : ""}${t.greyed ? " off" : ""}" type="button" data-click="selectTier" data-args="${t.dollars}"` +
        `${t.greyed ? ' tabindex="-1" aria-disabled="true"' : ""}><b>$${t.dollars}</b><small>${esc(t.credit)}</small></button>`,
    )
    .join("");
  show("payWith", !state.testnetBuy);
  show("methodRow", !state.testnetBuy);
  syncCardRow();
}

function renderContinue() {
  const b = continueButton({ selected: selectedTier, testnet: state.testnetBuy, method: selectedMethod });
  $("continueRow").innerHTML =
    `<button class="btn primary wide" type="button" data-click="startPurchase"${b.enabled ? "" : " disabled"}>${esc(b.label)}</button>`;
}

// The chooser again: the panel empty and hidden, the Continue row back.
export function showChooser() {
  const panel = $("payPanel");
  panel.innerHTML = "";
  show("payPanel", false);
  show("continueRow", true);
  renderContinue();
}

export function stopPoll() {
  clearInterval(pollTimer);
  pollTimer = null;
  pollNow = null;
  clearInterval(watchTicker);
  watchTicker = null;
  lastWatch = null;
}
export function stopCountdown() {
  clearInterval(countdownTimer);
  countdownTimer = null;
}

function abandonInvoice() {
  if (!activeInvoice) return;
  stopPoll();
  stopCountdown();
  activeInvoice = null;
  showChooser();
  setStatus(PICK);
}

// A cancelled invoice that the payment view shows: its poll and countdown stop, the view goes.
export function closePaymentOf(id) {
  if (!activeInvoice || activeInvoice.invoiceId !== id) return;
  abandonInvoice();
}

function openBuy() {
  if (!state.account) {
    openAccount();
    return;
  }
  stopPoll();
  stopCountdown();
  activeInvoice = null;
  selectedTier = null;
  state.testnetBuy = state.serverTestnet;
  if (state.testnetBuy) {
    selectedTier = TESTNET_USD;
    selectedMethod = "nyx";
    markMethod();
  }
  show("testnetRow", state.serverTestnet);
  $("testnetToggle").checked = state.testnetBuy;
  syncCardRow();
  show("tierLbl", true);
  show("tierRow", true);
  show("chooser", true);
  show("iosTopup", false);
  renderBuyBal();
  showChooser();
  renderTiers();
  renderPending();
  if (state.fakePayments) setStatus("dev mode — settles instantly, no real money moves.");
  else setStatus(state.testnetBuy ? TESTNET_PICK : PICK);
  clearInterval(pendRefreshTimer);
  pendRefreshTimer = setInterval(tickPending, 1000);
  openScrim("buyScrim");
}

function closeBuy() {
  stopCountdown();
  clearInterval(pendRefreshTimer);
  pendRefreshTimer = null;
  closeScrim("buyScrim");
}

function selectTier(usd) {
  const n = tierDollars(usd);
  if (!state.testnetBuy && selectedMethod === "card" && n < state.cardInfo.minUsd) return;  // a greyed tile
  selectedTier = n;
  abandonInvoice();
  renderTiers();
  renderContinue();
}

function selectMethod(method) {
  if (state.testnetBuy && method !== "nyx") {
    setStatus("Testnet purchases are paid in NYM by the faucet.");
    return;
  }
  if (!METHODS.includes(method) || (method === "card" && !cardAvailable())) return;
  selectedMethod = method;
  markMethod();
  abandonInvoice();
  if (method === "card" && selectedTier !== null && selectedTier < state.cardInfo.minUsd) selectedTier = null;
  renderTiers();
  renderContinue();
  setStatus(
    method === "card"
      ? `Checkout opens in your browser via Mollie (EU) — ${cardLabelLong(state.cardInfo)}. Mollie sees your name, payment details and IP — never your account or what you use it for. Coins stay more private. From $${state.cardInfo.minUsd}.`
      : PICK,
  );
}

function startPurchase() {
  if (selectedTier === null) return;
  buyOrInvoice(selectedTier);
}

function buyOrInvoice(usd) {
  if (state.fakePayments) return buyTier(usd);
  return startInvoice(tierDollars(usd), selectedMethod);
}

async function buyTier(usd) {
  setStatus("processing (dev: instant)…");
  try {
    const r = await Backend.credit(tierDollars(usd));
    await refreshState();
    setStatus(`+${formatCorvl(r?.collected)} CORVL collected — held, funds your next message.`);
  } catch (e) {
    setStatus(errText(e), false, true);
  }
}

async function startInvoice(usd, method) {
  if (raising) return;  // one raise at a time: a double click raises one invoice
  raising = true;
  stopPoll();
  stopCountdown();
  activeInvoice = null;
  setStatus("raising invoice… (a mixnet round trip plus the payment gateway — usually a few seconds)", true);
  let inv;
  try {
    inv = await Backend.invoice(usd, method, state.testnetBuy && usd === TESTNET_USD);
  } catch (e) {
    setStatus(errText(e), false, true);
    return;
  } finally {
    raising = false;
  }
  if (!hasInvoiceId(inv)) {
    setStatus(NO_INVOICE, false, true);
    return;
  }
  setStatus("");
  addPending(inv);
  openPayment(inv);
}

const NO_INVOICE = "the server returned no usable invoice — pick an amount to try again.";

const PAY_TEXTS = {
  waitingCard: "● Checking with Mollie — finish the checkout in your browser; the credit lands here on its own, usually within seconds of paying.",
  waitingCoin: "● Pending — waiting for your payment. Detected automatically; you can close this and come back.",
  collecting: "✓ Payment received — collecting your credit…",
  expired: "Invoice expired — pick an amount to try again.",
};
function setPayStatus(kind, inv, collected) {
  if (kind === "waiting") setStatus(isCardInv(inv) ? PAY_TEXTS.waitingCard : PAY_TEXTS.waitingCoin);
  else if (kind === "collected") setStatus(`✓ +${formatCorvl(collected || 0)} CORVL collected — held, funds your next message.`);
  else setStatus(PAY_TEXTS[kind], false, kind === "expired");
}

// How the shown card checkout's opening went: null while it opens, true once opened, else why not.
let checkoutOpened = true;

function renderPay(inv) {
  const p = payPanel(inv, Date.now(), { faucetUrl: state.faucetUrl, devBuild: state.devBuild, opened: checkoutOpened });
  payDests = p.dests;
  payMemos = p.memos;
  $("payPanel").innerHTML = p.html;
}

function startCountdown(inv) {
  stopCountdown();
  countdownTimer = setInterval(() => {
    const el = $("payExp");
    if (el) el.textContent = expiryText(inv, Date.now());
  }, 1000);
}

function updateWatch(watch) {
  const row = $("payWatch");
  if (!row) return;
  const v = watchView(watch, Date.now());
  row.className = `paywatch${v.look ? ` ${v.look}` : ""}`;
  if (!v.report) {
    row.textContent = v.text;
    return;
  }
  lastWatch = v.report;
  row.innerHTML = `${esc(v.head)}<span id="watchAge">${esc(watchAge(lastWatch, Date.now()))}</span>`;
  if (watchTicker) return;
  watchTicker = setInterval(() => {
    const age = $("watchAge");
    if (!age || !lastWatch) {
      clearInterval(watchTicker);
      watchTicker = null;
      return;
    }
    age.textContent = watchAge(lastWatch, Date.now());
  }, 1000);
}

function countFailure() {
  pollFails += 1;
  if (pollFails >= 2 && isNative() && state.mixOn && state.mixState === "ok") {
    pollFails = 0;
    appResumed(0);  // a quick ping of the route, rebuilt when dead
  }
}

// After an invoice is settled the chooser is back to its unselected state: one more click must not
// raise another invoice.
function clearChoice() {
  selectedTier = state.testnetBuy ? TESTNET_USD : null;
}

// Paid invoices whose credit is not in yet: they stay pending, and one collect (which takes every
// payment of the account) runs again every 10 s until it works.
const owed = new Set();
let owedTimer = null;
const COLLECT_FAILED = "✓ Payment received — collecting your credit failed";
const collectFailedText = (why) =>
  `${COLLECT_FAILED} (${why}). Trying again every 10 s; the payment stays under Pending payments until its credit is in.`;
const showsCollectFailure = () => ($("buyStatus")?.textContent || "").startsWith(COLLECT_FAILED);

async function settlePaid(inv) {
  stopPoll();
  stopCountdown();
  activeInvoice = null;
  owed.add(inv.invoiceId);
  setPayStatus("collecting");
  const failed = await collectOwed(true);
  if (failed) throw failed;
}

// `shown`: the sheet shows this collect's status. Gives the error of a failed collect, else null.
async function collectOwed(shown) {
  clearTimeout(owedTimer);
  owedTimer = null;
  let r;
  try {
    r = await Backend.collect();
  } catch (e) {
    if (owed.size > 0) owedTimer = setTimeout(retryOwed, POLL_MS);
    // A view of another invoice opened meanwhile keeps its own status.
    if (!activeInvoice && (shown || showsCollectFailure())) {
      showChooser();
      renderTiers();
      renderPending();
      setStatus(collectFailedText(errText(e)), false, true);
    }
    return e;
  }
  const told = shown || showsCollectFailure();
  for (const id of owed) removePending(id);
  owed.clear();
  await refreshState();
  renderBuyBal();
  renderPending();
  if (activeInvoice || !told) return null;
  clearChoice();
  showChooser();
  renderTiers();
  setPayStatus("collected", null, r?.collected);
  return null;
}

async function retryOwed() {
  if (await collectOwed(false)) countFailure();
}

function settleExpired(inv) {
  stopPoll();
  stopCountdown();
  activeInvoice = null;
  removePending(inv.invoiceId);
  clearChoice();
  showChooser();
  renderTiers();
  renderPending();
  setPayStatus("expired");
}

export function openPayment(inv) {
  stopPoll();
  stopCountdown();
  activeInvoice = inv;
  show("continueRow", false);
  show("payPanel", true);
  const href = shownCheckout();
  checkoutOpened = href === "#" ? true : null;
  renderPay(inv);
  startCountdown(inv);
  setPayStatus("waiting", inv);
  if (href !== "#") openCheckout(inv, href);
  let busy = false;
  const tick = async () => {
    if (busy) return;
    busy = true;
    let settling = false;
    try {
      const st = await Backend.invoiceStatus(inv.invoiceId);
      if (pollNow !== tick) return;  // a newer view took over; its own poll asks again
      pollFails = 0;
      updateWatch(st?.watch);
      if (st?.status === "paid") {
        settling = true;
        await settlePaid(inv);
      } else if (st?.status === "expired") {
        settleExpired(inv);
      }
    } catch {
      if (pollNow === tick || settling) countFailure();
    } finally {
      busy = false;
    }
  };
  pollNow = tick;
  pollFails = 0;
  tick();
  pollTimer = setInterval(tick, POLL_MS);
}

// The hidden testnet checkbox: the server decides, whatever the box says.
export function setTestnetBuy() {
  state.testnetBuy = state.serverTestnet;
  abandonInvoice();
  if (state.testnetBuy) {
    selectedTier = TESTNET_USD;
    selectedMethod = "nyx";
    markMethod();
  } else if (selectedTier === TESTNET_USD) {
    selectedTier = null;
  }
  const box = $("testnetToggle");
  if (box) box.checked = state.testnetBuy;
  if (!$("tierRow")) return;
  syncCardRow();
  renderTiers();
  renderContinue();
  setStatus(state.testnetBuy ? TESTNET_PICK : PICK);
}

// The card checkout in the system browser; the panel says whether it opened, and when it did not
// shows the address to open or copy.
async function openCheckout(inv, href) {
  const why = await openOutside(href);
  if (activeInvoice !== inv) return;
  checkoutOpened = why === null ? true : why;
  renderPay(inv);
}

// The checkout of the shown card invoice, else "#".
const shownCheckout = () => (activeInvoice && isCardInv(activeInvoice) ? cardCheckoutOf(activeInvoice) : "#");

function reopenCheckout() {
  const href = shownCheckout();
  if (href !== "#") openCheckout(activeInvoice, href);
}

function copyCheckout() {
  const href = shownCheckout();
  if (href !== "#") copyText(href, $("copyCheckout"));
}

// After a pause: ask about the followed invoice at once.
export function invoiceCheck() {
  if (pollNow) pollNow();
}

function copyAt(list, prefix, i) {
  const n = Number(i);
  const text = Number.isInteger(n) ? list[n] : "";
  if (!text) return;
  copyText(text, $(`${prefix}${n}`));
}
const copyUri = (i) => copyAt(payDests, "copyUri", i);
const copyMemo = (i) => copyAt(payMemos, "copyMemo", i);

export const handlers = {
  openBuy, closeBuy, selectTier, selectMethod, startPurchase, buyOrInvoice, buyTier, copyUri, copyMemo, reopenCheckout, copyCheckout,
};
