// Pending payments: every raised invoice until it is paid, cancelled or past its expiry, kept in
// the core's encrypted store and listed at the foot of the buy dialog.
import { Backend, isNative } from "../backend.js";
import { purgeWebData } from "../vault.js";
import { $ } from "../shell/ui.js";
import { expiryText } from "./offer.js";
import { LEGACY_KEY, isLive, liveOnly, mergeLegacy, parseLegacy, pendingHtml, withAdded, withoutId } from "./pending-list.js";
import { openPayment, closePaymentOf } from "./buy.js";

let pendingList = [];

export const pendingEntries = () => pendingList;

export async function initPending() {
  let stored;
  let loaded = true;
  try {
    stored = await Backend.pendingLoad();
  } catch {
    loaded = false;
  }
  pendingList = liveOnly(stored, Date.now());
  // Without a readable store the older list stays where it is: saving now would overwrite the store.
  if (!isNative() || !loaded) return;
  await moveLegacyList();
}

// The older in-page list moves into the store once; the key and the web data go only after the
// store holds the merged list.
async function moveLegacyList() {
  let raw;
  try {
    raw = localStorage.getItem(LEGACY_KEY);
  } catch {
    return;
  }
  if (raw === null) return;
  const merged = mergeLegacy(pendingList, parseLegacy(raw, Date.now()));
  pendingList = merged;
  try {
    await Backend.pendingSave(merged);
  } catch {
    return;  // the next start tries again
  }
  try {
    localStorage.removeItem(LEGACY_KEY);
  } catch {
    /* nothing to remove */
  }
  try {
    await purgeWebData();
  } catch {
    /* the web data stays; the list is safe */
  }
}

// One save at a time, each of the list as it is when it leaves: two saves on their way at once
// could land in either order and leave the older list stored.
let saving = Promise.resolve();
let queued = false;

export function savePending() {
  if (queued) return saving;
  queued = true;
  saving = saving.then(async () => {
    queued = false;
    try {
      await Backend.pendingSave(pendingList);
    } catch {
      /* the next change saves again */
    }
  });
  return saving;
}

export function pruneExpired() {
  const live = liveOnly(pendingList, Date.now());
  if (live.length < pendingList.length) {
    pendingList = live;
    savePending();
  }
}

export function addPending(inv) {
  pendingList = withAdded(pendingList, inv);
  savePending();
}

export function removePending(id) {
  pendingList = withoutId(pendingList, id);
  savePending();
}

export function renderPending() {
  pruneExpired();
  const box = $("pendingBox");
  if (!box) return;
  box.innerHTML = pendingHtml(pendingList, Date.now());
}

// The 1-second refresh: countdowns in place; the rows are rebuilt only when one ran out.
export function tickPending() {
  const chooser = $("chooser");
  if (!chooser || chooser.classList.contains("hidden")) return;
  const now = Date.now();
  let ranOut = false;
  const rows = [...($("pendingBox")?.querySelectorAll(".pendrow") || [])];
  for (const inv of pendingList) {
    if (!isLive(inv, now)) {
      ranOut = true;
      continue;
    }
    const row = rows.find((r) => r.dataset.id === inv.invoiceId);
    const time = row && row.querySelector(".ptime");
    if (time) time.textContent = expiryText(inv, now);
  }
  if (ranOut) renderPending();
}

function resumePayment(id) {
  const inv = pendingList.find((p) => p.invoiceId === id);
  if (inv) openPayment(inv);
}

function cancelPending(id) {
  closePaymentOf(id);
  removePending(id);
  renderPending();
  Backend.invoiceCancel(id).catch(() => {});
}

export const handlers = { resumePayment, cancelPending };
