// The account dialog's "Move to another device" page: redeem everything held, then show the
// migration code.
import { Backend } from "../backend.js";
import { errorText } from "../account.js";
import { state } from "../shell/state.js";
import { refreshState, renderBal } from "../shell/refresh.js";
import { acctStatus, renderAccount, showAcctView } from "./dialog.js";
import { redeemLoop, UNITS_PER_DOLLAR } from "./credit-view.js";
import { redeemStep } from "./credit.js";

const askMigrate = () => showAcctView("confirmMigrate");

async function doMigrate(confirmed) {
  if (confirmed !== true) {
    askMigrate();
    return;
  }
  if (state.redeeming) return;
  state.redeeming = true;
  try {
    const steps = Math.max(1, Math.ceil(state.held / UNITS_PER_DOLLAR));
    await redeemLoop(state, redeemStep, {
      onStep: (n) => acctStatus(`preparing… redeeming $${n} of $${steps} to your recoverable balance`),
    });
    state.migrateData = await Backend.accountMigrateQr();
    showAcctView("migrate");
  } catch (e) {
    await refreshState().catch(() => {});
    renderBal();
    renderAccount();
    acctStatus(`Migration prep failed: ${errorText(e)}`, true);
  } finally {
    state.redeeming = false;
  }
}

export const handlers = { doMigrate };
