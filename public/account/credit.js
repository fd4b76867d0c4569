// The account dialog's "Credit" page: collect settled payments and redeem held coins in $1 steps.
import { Backend } from "../backend.js";
import { formatCorvl } from "../billing.js";
import { errorText } from "../account.js";
import { state } from "../shell/state.js";
import { $ } from "../shell/ui.js";
import { paintFlat } from "../shell/settings.js";
import { refreshState, renderBal } from "../shell/refresh.js";
import { acctStatus, renderAccount } from "./dialog.js";
import { checkCreditButton, redeemPlan, redeemLabelText, redeemLoop, UNITS_PER_DOLLAR } from "./credit-view.js";

// One redeem over the mixnet; the reply's figures become the page's.
export async function redeemStep() {
  const r = await Backend.redeem();
  if (typeof r?.balance === "number") state.balance = r.balance;
  if (typeof r?.held === "number") state.held = r.held;
  renderBal();
}

function showCollecting(busy) {
  state.collecting = busy;
  const button = $("checkCreditBtn");
  if (button) button.outerHTML = checkCreditButton(busy);
}

// One collect at a time: a second click while one runs does nothing, so its answer cannot
// overwrite the first one's.
async function checkCredit() {
  if (state.collecting) return;
  showCollecting(true);
  try {
    acctStatus("checking the mixnet for settled payments…");
    let r;
    try {
      r = await Backend.collect();
    } catch (e) {
      acctStatus(`failed: ${errorText(e)}`, true);
      return;
    }
    await refreshState();
    renderAccount();
    const got = Number(r?.collected) || 0;
    acctStatus(got > 0 ? `+${formatCorvl(got)} CORVL collected — held, funds your next message.` : "no outstanding credit");
  } finally {
    showCollecting(false);
  }
}

function redeemSliderChanged(value) {
  const slider = $("redeemSlider");
  if (slider) paintFlat(slider);
  const n = Number(value);
  state.redeemDollars = Number.isInteger(n) ? n : 1;
  const label = $("redeemLabel");
  if (label) label.textContent = redeemLabelText(redeemPlan(state.held, state.redeemDollars));
}

async function doRedeem() {
  if (state.redeeming) return;
  state.redeeming = true;
  try {
    const target = redeemPlan(state.held, state.redeemDollars).amount;
    const steps = Math.max(1, Math.ceil(target / UNITS_PER_DOLLAR));
    const moved = await redeemLoop(state, redeemStep, {
      target,
      onStep: (n) => acctStatus(`redeeming $${n} of $${steps} over the mixnet…`),
    });
    state.redeemDollars = null;
    renderAccount();
    acctStatus(`✓ redeemed ${formatCorvl(moved)} into your session balance`);
  } catch (e) {
    await refreshState().catch(() => {});
    state.redeemDollars = null;
    renderBal();
    renderAccount();
    acctStatus(errorText(e), true);
  } finally {
    state.redeeming = false;
  }
}

export const handlers = { checkCredit, doRedeem, redeemSliderChanged };
