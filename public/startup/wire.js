// The calls that go up the layers, wired before the page starts: the hooks a lower folder calls,
// and the listeners of the state refresh.
import { state } from "../shell/state.js";
import { setHooks } from "../shell/hooks.js";
import { onStateApplied } from "../shell/refresh.js";
import { stopQrScan } from "../account/qr.js";
import { watchKeyring } from "../account/keyring.js";
import { applyPathState } from "../route/overlay.js";
import { renderSessions } from "../vault/rail.js";
import { watchVault } from "../vault/open.js";
import { renderMixPerfControls } from "../route/timing.js";
import { invoiceCheck, setTestnetBuy } from "../money/buy.js";
import { renderAttach } from "../attachments/chip.js";
import { followGuard } from "../attachments/ocr.js";
import { renderThread } from "../chat/view.js";
import { followEnd } from "../chat/scroll.js";
import { armTermsGate, chooseModel } from "../chat/termsgate.js";
import { updateSendEnabled, syncComposerHint } from "../chat/composer.js";
import { NEEDS_ACCOUNT, ACCOUNT_LOCKED } from "../chat/send.js";
import { clearStatus } from "../shell/status.js";
import { applyCatalogue, onModelChange } from "../chat/picker.js";

// What each state reply starts in the folders above the refresh: the keyring watch (and the
// vault's, whose key is in the same keyring), the route's look, the catalogue and the status line,
// in this order.
function wireStateListeners() {
  onStateApplied(() => {
    if (state.keyringLocked) watchKeyring();
  });
  onStateApplied(() => {
    if (state.vaultOk) return;
    if (state.keyringLocked) watchVault();
    if (state.current) renderSessions();
  });
  onStateApplied(() => {
    if (state.server) applyPathState();
  });
  onStateApplied(applyCatalogue);
  // Send's advice goes once there is an account to send with.
  onStateApplied(() => {
    if (!state.account) return;
    clearStatus(NEEDS_ACCOUNT);
    clearStatus(ACCOUNT_LOCKED);
  });
}

export function wireLayers() {
  setHooks({
    renderThread, armTermsGate, chooseModel, followEnd, updateSendEnabled, syncComposerHint,
    invoiceCheck, setTestnetBuy, stopQrScan, renderMixPerfControls, guardChanged: followGuard,
  });
  wireStateListeners();
  // A pending attachment's card follows the chosen model.
  onModelChange(renderAttach);
}
