// The payment panel's markup for one invoice. Pure: every server text is escaped, amounts are
// drawn as numbers and QR codes as images of the core's own SVG.
import { esc, escAttr, safeHttpUrl, qrImageSrc } from "../helpers.js";
import { cardCheckoutOf, isCardInv } from "./pending-list.js";
import { expiryText, usdText, corvlText, isLightning, isNymMethod } from "./offer.js";
import { plainText as text } from "../values.js";

const hasAmount = (o) => text(o.amount) !== "";
const qrImg = (o) => {
  const src = qrImageSrc(o.qr);
  return src ? `<img class="payqr" alt="QR code" src="${escAttr(src)}">` : "";
};
const link = (href, label, cls = "alink", handler = "openLink") =>
  `<a class="${cls}" href="${escAttr(href)}" data-click="${handler}" data-click-pass="href" data-prevent>${label}</a>`;
const expiry = (inv, now) => `<span id="payExp">${esc(expiryText(inv, now))}</span>`;

// What the panel says of the checkout: opening (null), opened (undefined or true) or not opened (the
// reason as text), with the address to open or copy then.
function checkoutHtml(href, opened) {
  if (typeof opened === "string") {
    return (
      `<p class="paywarn"><b>The checkout did not open in your browser</b> (${esc(opened)}). Open this address in a browser to pay — your credit is still picked up here automatically:</p>` +
      `<div class="payval" id="checkoutAddr">${esc(href)}</div>` +
      `<div class="btnrow"><button class="btn" type="button" id="copyCheckout" data-click="copyCheckout">Copy address</button>` +
      `${link(href, "Try opening again ↗", "btn primary", "reopenCheckout")}</div>`
    );
  }
  const lead = opened === null
    ? `<p><b>Opening the checkout in your browser…</b></p>`
    : `<p><b>Checkout opened in your browser.</b> Finish the payment there — your credit is picked up here automatically, you don’t need to come back to any page.</p>`;
  return lead + `<div class="btnrow">${link(href, "Reopen checkout ↗", "btn primary", "reopenCheckout")}</div>`;
}

function cardHtml(inv, now, checkoutDomain, opened) {
  const href = cardCheckoutOf(inv, checkoutDomain);
  return (
    `<div class="paylead">Pay ${esc(usdText(inv.amountUsd))} · ${esc(corvlText(inv.amountCorvl))} by card · expires ${expiry(inv, now)}</div>` +
    // A refused link opened no browser, so nothing says it did.
    (href !== "#" ? checkoutHtml(href, opened) : `<p class="payhint">The checkout link is missing — cancel this payment and try again.</p>`) +
    `<p class="paynote">Mollie (EU) sees your name, card and IP address — never your Corvelline account or what you use it for. Once collected, the credit is unlinkable, exactly like a coin purchase. No refunds after checkout.</p>`
  );
}

function nymBlock(o, i) {
  return (
    `<div class="payopt"><div class="payhead nym">NYM${hasAmount(o) ? ` · ${esc(o.amount)} NYM` : ""}</div>` +
    qrImg(o) +
    `<div class="paylbl">Address</div><div class="payval">${esc(o.destination)}</div>` +
    `<button class="btn" type="button" id="copyUri${i}" data-click="copyUri" data-args="${i}">Copy address</button>` +
    `<div class="paylbl">Memo — required</div><div class="payval memo">${esc(text(o.memo) || "—")}</div>` +
    `<button class="btn" type="button" id="copyMemo${i}" data-click="copyMemo" data-args="${i}">Copy memo</button>` +
    `<p class="paywarn">⚠ Send exactly this amount <b>and include the memo</b>. A transfer without the memo cannot be credited automatically.</p></div>`
  );
}
function btcBlock(o, i) {
  return (
    `<div class="payopt"><div class="payhead">Bitcoin${hasAmount(o) ? ` · ${esc(o.amount)} ${esc(o.currency)}` : ""}</div>` +
    qrImg(o) +
    `<div class="payval">${esc(o.destination)}</div>` +
    `<button class="btn" type="button" id="copyUri${i}" data-click="copyUri" data-args="${i}">Copy address</button></div>`
  );
}

function coinHtml(inv, now, faucetUrl, devBuild) {
  const options = (Array.isArray(inv.options) ? inv.options : []).filter(
    (o) => o && typeof o === "object" && !isLightning(o.method),
  );
  let html = "";
  if (inv.testnet === true) {
    html +=
      `<p class="paytest"><b>Testnet purchase</b> — don’t pay this yourself. Copy the <b>memo</b> below and paste it on the faucet page; the faucet sends the NYM with that memo and your credit lands here within a minute.</p>` +
      (faucetUrl ? `<div class="btnrow">${link(faucetUrl, "Open the faucet ↗", "btn")}</div>` : "");
  }
  html += `<div class="paylead">Pay ${esc(usdText(inv.amountUsd))} · ${esc(corvlText(inv.amountCorvl))} · expires ${expiry(inv, now)}</div>`;
  if (options.length === 0) html += `<p class="payhint">No payment method returned — is this coin’s gateway configured on the server?</p>`;
  options.forEach((o, i) => (html += isNymMethod(o.method) ? nymBlock(o, i) : btcBlock(o, i)));
  const hasNym = options.some((o) => isNymMethod(o.method));
  if (hasNym) html += `<div class="paywatch" id="payWatch">connecting to the Nyx chain…</div>`;
  // The gateway's own page is a developer shortcut: diagnostic builds only.
  if (devBuild && text(inv.checkout) !== "") html += `<div>${link(safeHttpUrl(inv.checkout), "Open BTCPay checkout (dev shortcut)")}</div>`;
  return {
    html,
    dests: options.map((o) => text(o.destination)),
    memos: options.map((o) => text(o.memo)),
    hasWatch: hasNym,
  };
}

// { html, dests, memos, hasWatch } of the panel for `inv` at time `now`.
// `checkoutDomain`: the card checkout domain, the build's when left out; `opened`: how the card
// checkout's opening went (see checkoutHtml).
export function payPanel(inv, now, { faucetUrl = null, devBuild = false, checkoutDomain, opened } = {}) {
  if (isCardInv(inv)) return { html: cardHtml(inv, now, checkoutDomain, opened), dests: [], memos: [], hasWatch: false };
  return coinHtml(inv, now, faucetUrl, devBuild);
}
