// The start sequence: wire the page, open the vault (again once a locked keyring opens), ask the core for its state, start the route poll.
import { Backend } from "../backend.js";
import * as Store from "../stores.js";
import { state, knownServers } from "../shell/state.js";
import { $ } from "../shell/ui.js";
import { installDrawer } from "../shell/drawer.js";
import { installTitleBarDrag } from "../shell/themes.js";
import { applyInputAssist } from "../shell/settings.js";
import { maybeShowTutorial, tutorialEnabled } from "../shell/tutorial.js";
import { installEventDispatch } from "../shell/events.js";
import { refreshState, renderBal } from "../shell/refresh.js";
import { installAccountDialog, openAccount } from "../account/dialog.js";
import { armBootBackstop } from "../route/connecting.js";
import { applyPathState, onMixnetPhase } from "../route/overlay.js";
import { refreshRoute } from "../route/path.js";
import { installVisibilityHandler } from "../route/resume.js";
import { applyMixPerf, getMixPerf } from "../route/timing.js";
import { renderThread, threadFollowInit } from "../chat/view.js";
import { newSession, renderSessions } from "../vault/rail.js";
import { openVault } from "../vault/open.js";
import { installSaveAtClose } from "../vault/persist.js";
import { installDropZone } from "../attachments/drop.js";
import { warmOcrAtStart } from "../attachments/ocr.js";
import { initPending } from "../money/pending.js";
import { wireLayers } from "./wire.js";

function setMixnetOn() {
  state.mixOn = true;
  state.mixConnected = false;
  applyPathState();
}

// Listeners and observers that need the markup, before anything is drawn.
function wirePage(table) {
  installDrawer();
  installTitleBarDrag();
  installAccountDialog();
  armBootBackstop();
  installEventDispatch(table);
}

export async function start(table) {
  wireLayers();
  wirePage(table);
  threadFollowInit();
  applyInputAssist(Store.inputAssistOn());
  applyMixPerf(getMixPerf());
  $("appVer").textContent = `v${state.appVersion}`;
  document.body.classList.add("native");
  setMixnetOn();
  warmOcrAtStart();
  renderThread();
  // Before the start's awaits (the vault, the state, a collect over the mixnet): a file dropped
  // meanwhile goes to the composer.
  installDropZone();

  installSaveAtClose();
  await openVault();

  await refreshState();

  const known = knownServers();
  if (!state.server && known.length > 0) {
    try {
      await Backend.setServer(known[0].address);
      await refreshState();
    } catch {
      /* the account dialog offers the server again */
    }
  }

  state.current = newSession();
  state.messages = state.current.messages;
  renderSessions();
  renderThread();
  renderBal();

  if (!tutorialEnabled() && !state.account) openAccount();
  if (state.mixConnected) maybeShowTutorial();

  if (state.account) {
    try {
      const r = await Backend.collect();
      if (r && r.collected > 0) {
        await refreshState();
        renderBal();
      }
    } catch {
      /* settled payments are swept again on the next start */
    }
  }

  refreshRoute();
  initPending();

  document.addEventListener("keydown", (e) => {
    if ((e.ctrlKey || e.metaKey) && !e.shiftKey && e.key.toLowerCase() === "r") {
      e.preventDefault();
      location.reload();
    }
  });
  installVisibilityHandler();
  try {
    await Backend.onMixnetPhase(onMixnetPhase);
  } catch {
    /* the route poll still tells the state */
  }
}
