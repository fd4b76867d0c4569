// The pending payments list as plain data: liveness, identity, the older stored form, and the
// rows' markup. Pure: the caller passes the time and does the storing.
import { esc, escAttr, safeMollieUrl } from "../helpers.js";
import { expiryText, usdText, corvlText, isNymMethod } from "./offer.js";

export const LEGACY_KEY = "corvl.pending";

const firstOption = (inv) => (inv && Array.isArray(inv.options) && inv.options.length > 0 ? inv.options[0] : null);

// The server's invoice id is used as a text (status poll, cancel, the row's id): anything else is no invoice.
export const hasInvoiceId = (inv) => !!inv && typeof inv.invoiceId === "string" && inv.invoiceId !== "";
export const isLive = (inv, now) => hasInvoiceId(inv) && typeof inv.expiresAt === "number" && inv.expiresAt > now;
export const liveOnly = (list, now) => (Array.isArray(list) ? list.filter((inv) => isLive(inv, now)) : []);

export function isCardInv(inv) {
  const o = firstOption(inv);
  return !!o && o.method === "card";
}
export function coinOf(inv) {
  if (isCardInv(inv)) return "Card";
  const o = firstOption(inv);
  return o && isNymMethod(o.method) ? "NYM" : "Bitcoin";
}
// The card checkout that passes the provider check (the build's checkout domain unless one is given), else "#".
export function cardCheckoutOf(inv, domain) {
  const own = inv && typeof inv.checkout === "string" ? inv.checkout : "";
  const opt = firstOption(inv);
  return safeMollieUrl(own || (opt && typeof opt.checkout === "string" ? opt.checkout : "") || "", domain);
}

export const withoutId = (list, id) => list.filter((inv) => inv.invoiceId !== id);
export const withAdded = (list, inv) => [...withoutId(list, inv.invoiceId), inv];

// The older in-page list: its live entries; unreadable text or a non-list counts as empty.
export function parseLegacy(text, now) {
  try {
    const v = JSON.parse(text);
    return liveOnly(v, now);
  } catch {
    return [];
  }
}
// The stored list followed by the legacy entries it does not have yet, in their stored order.
export function mergeLegacy(list, legacy) {
  const out = [...list];
  for (const inv of legacy) {
    if (!out.some((have) => have.invoiceId === inv.invoiceId)) out.push(inv);
  }
  return out;
}

export const byExpiry = (list) => [...list].sort((a, b) => a.expiresAt - b.expiresAt);

// The list's markup: the label and one row per entry, soonest expiry first; "" when empty.
export function pendingHtml(list, now) {
  if (list.length === 0) return "";
  const rows = byExpiry(list).map((inv) => {
    const id = escAttr(inv.invoiceId);
    return (
      `<div class="pendrow" role="button" tabindex="0" data-id="${id}" data-click="resumePayment" data-click-pass="id">` +
      `<span class="pcoin">${esc(coinOf(inv))}</span>` +
      `<span class="pamt">${esc(usdText(inv.amountUsd))} · ${esc(corvlText(inv.amountCorvl))}</span>` +
      `<span class="ptime">${esc(expiryText(inv, now))}</span>` +
      `<span class="pres">Resume ▸</span>` +
      `<button class="pcancel" type="button" title="Cancel this payment" aria-label="Cancel this payment" data-id="${id}" data-click="cancelPending" data-click-pass="id" data-stop>✕</button>` +
      `</div>`
    );
  });
  return `<div class="grp">Pending payments</div>${rows.join("")}`;
}
