// The account dialog's credit and migration pages as plain functions: the redeem amount, the
// pages' markup and the step loop that moves held coins into the session balance.
import { esc, escAttr, qrImageSrc } from "../helpers.js";
import { formatCorvl } from "../billing.js";
import { baseName } from "../account.js";

export const UNITS_PER_DOLLAR = 100000;
export const STALLED = "the held credit did not go down — try again in a moment";

// The slider's range and choice, and the credit units a redeem moves.
export function redeemPlan(held, redeemDollars) {
  const h = Number(held) || 0;
  const maxD = Math.max(1, Math.floor(h / UNITS_PER_DOLLAR));
  const d = Math.min(redeemDollars === null || redeemDollars === undefined ? maxD : redeemDollars, maxD);
  const all = d >= maxD;
  return { maxD, d, all, amount: all ? h : d * UNITS_PER_DOLLAR };
}

export function redeemLabelText(plan) {
  return `${formatCorvl(plan.amount)} CORVL ($${plan.d}${plan.all ? " · all held" : ""})`;
}

const NOTHING_HELD_NOTE =
  "After a purchase, coins arrive here as blind-signed <b>cash on this device</b> and are redeemed into your recoverable balance in $1 steps as you chat — or all at once with this slider. Redeem everything before deleting the app or moving to another device.";
const HELD_NOTE =
  "These coins are blind-signed <b>cash on this device</b>: not linked to your account, not restorable from your recovery phrase. Redeeming moves them into your recoverable balance in $1 steps — it also happens by itself as you chat. <b>Redeem everything before deleting the app or moving to another device</b> (“Move to another device” does that for you).";

const folding = (body) => `<details class="redeemnote"><summary>What this does</summary>${body}</details>`;

// With nothing held: where the device's coins are. A damaged wallet file set aside (newest first)
// may still hold some.
export function nothingHeldText(walletKept) {
  if (!Array.isArray(walletKept) || walletKept.length === 0) return "no coins on this device — everything is in your balance";
  const more = walletKept.length > 1 ? ` (and ${walletKept.length - 1} older)` : "";
  return `no coins in this wallet — a damaged wallet file set aside as ${baseName(walletKept[0])}${more} may still hold some: keep it`;
}

export function redeemSectionHtml({ held, redeemDollars, walletKept = null }) {
  const head = `<div class="grp">Held on this device</div>`;
  if (!(held > 0)) {
    return (
      head +
      `<div class="redeembox dim"><div class="slrow"><div class="hd"><b>Redeem</b><span class="dlval">nothing held</span></div>` +
      `<input type="range" class="flat" min="1" max="1" step="1" value="1" disabled>` +
      `<div class="ticks"><span>$1</span><span></span><span>$1</span></div>` +
      `<small id="nothingHeld">${esc(nothingHeldText(walletKept))}</small></div>` +
      `<div class="btnrow"><button class="btn primary" type="button" disabled>Redeem</button></div>` +
      folding(NOTHING_HELD_NOTE) +
      `</div>`
    );
  }
  const plan = redeemPlan(held, redeemDollars);
  return (
    head +
    `<div class="redeembox"><div class="slrow"><div class="hd"><b>Redeem</b><span class="dlval">${esc(formatCorvl(held))} CORVL held</span></div>` +
    `<input type="range" class="flat" id="redeemSlider" min="1" max="${plan.maxD}" step="1" value="${plan.d}" data-input="redeemSliderChanged" data-input-pass="value">` +
    `<div class="ticks"><span>$1</span><span>${plan.maxD > 2 ? `$${Math.ceil(plan.maxD / 2)}` : ""}</span><span>$${plan.maxD} · all held</span></div>` +
    `<small id="redeemLabel">${esc(redeemLabelText(plan))}</small></div>` +
    `<div class="btnrow"><button class="btn primary" type="button" data-click="doRedeem">Redeem</button></div>` +
    folding(HELD_NOTE) +
    `</div>`
  );
}

// One collect at a time: the button is busy while one runs.
export function checkCreditButton(busy) {
  return busy
    ? `<button class="btn" id="checkCreditBtn" type="button" data-click="checkCredit" disabled aria-busy="true">Checking…</button>`
    : `<button class="btn" id="checkCreditBtn" type="button" data-click="checkCredit">Check for credit</button>`;
}

export function creditPageHtml(st) {
  return (
    `<p class="lead">Recover credit paid to this account, and turn coins held on this device into recoverable balance.</p>` +
    `<div class="btnrow">${checkCreditButton(st.collecting)}</div>` +
    redeemSectionHtml(st)
  );
}

export function migratePageHtml(st) {
  if (st.acctView === "confirmMigrate") {
    return (
      `<p class="warn">This first redeems ALL your held credit to your recoverable balance, then shows a code to move this account to another device. Continue?</p>` +
      `<div class="btnrow"><button class="btn primary" type="button" data-click="doMigrate" data-args="true">Prepare migration</button>` +
      `<button class="btn" type="button" data-click="cancelAcctView">Cancel</button></div>`
    );
  }
  if (st.acctView === "migrate" && st.migrateData) {
    const src = qrImageSrc(st.migrateData.qr);
    return (
      `<p class="lead">✓ All credit is now on your recoverable balance. On the OTHER device: install Corvelline → <b>Restore</b> → scan this QR (or type the phrase), and set the <b>same server</b>. Then use that device and stop using this one.</p>` +
      `<div class="migqr">${src ? `<img alt="Migration QR code" src="${escAttr(src)}">` : ""}</div>` +
      `<pre class="phrase">${esc(st.migrateData.mnemonic)}</pre>` +
      `<p class="warn">Anyone who sees this QR or phrase controls the account. Don't photograph or store it.</p>` +
      `<div class="btnrow"><button class="btn" type="button" data-click="cancelAcctView">Done</button></div>`
    );
  }
  return (
    `<p class="lead">Redeem all held credit to your recoverable balance, then show a one-time code to move this account to another device.</p>` +
    `<div class="btnrow"><button class="btn primary" type="button" data-click="doMigrate">Prepare migration</button></div>`
  );
}

// Runs `step` (one redeem, which updates `credit.held`) while credit is held and less than
// `target` has moved; `onStep` hears the dollar about to move. Two steps in a row that do not
// lower the held credit end the loop with STALLED. Gives the credit units moved.
export async function redeemLoop(credit, step, { target = Infinity, onStep = () => {} } = {}) {
  const startHeld = credit.held;
  let still = 0;
  while (credit.held > 0 && startHeld - credit.held < target) {
    onStep(Math.floor((startHeld - credit.held) / UNITS_PER_DOLLAR) + 1);
    const before = credit.held;
    await step();
    if (credit.held < before) still = 0;
    else if (++still >= 2) throw new Error(STALLED);
  }
  return startHeld - credit.held;
}
