// Small pure helpers of the page: escaping, link checks, QR images, ids, version label, money
// lines, developer diagnostics and the event-delegation dispatcher.
import { formatCorvl } from "./billing.js";
import { numeric, plainText, textOr } from "./values.js";


export const APP_CODENAMES = { "0.2": "alder", "0.3": "birch", "0.4": "juniper", "0.5": "dogwood" };

export function esc(text) {
  return plainText(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

const ATTR_ENTITIES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;", "`": "&#96;" };
export function escAttr(text) {
  return plainText(text).replace(/[&<>"'`]/g, (c) => ATTR_ENTITIES[c]);
}

export function safeHttpUrl(address) {
  return typeof address === "string" && /^https?:\/\//i.test(address) ? address : "#";
}

// The core's own QR SVG as an image source: drawn as a picture, never inserted as markup.
export function qrImageSrc(svg) {
  return typeof svg === "string" && svg !== "" ? `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}` : "";
}

const escapeRegExp = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
// The card payment provider's checkout domain, filled into the page by the build from the same
// setting the core checks card links against ("" when the page was not built).
export function cardCheckoutDomain(doc = globalThis.document) {
  const raw = (doc?.querySelector?.('meta[name="corvl-card-checkout-domain"]')?.content || "").trim();
  return raw && !raw.startsWith("{{") ? raw : "";
}
let checkoutLink = null;
function checkoutPattern(domain) {
  if (!domain) return null;
  return new RegExp(`^https://(?:[a-z0-9_-]+\\.)*${escapeRegExp(domain)}/`, "i");
}
// A https link on the card checkout domain or one of its subdomains, else "#".
export function safeMollieUrl(address, domain) {
  let pattern;
  if (domain === undefined) {
    if (checkoutLink === null) checkoutLink = checkoutPattern(cardCheckoutDomain()) || false;
    pattern = checkoutLink || null;
  } else {
    pattern = checkoutPattern(domain);
  }
  return typeof address === "string" && pattern && pattern.test(address) ? address : "#";
}

// A random v4 UUID; built from getRandomValues where randomUUID is missing.
export function uuid(cryptoImpl = globalThis.crypto) {
  if (cryptoImpl && typeof cryptoImpl.randomUUID === "function") return cryptoImpl.randomUUID();
  if (!cryptoImpl || typeof cryptoImpl.getRandomValues !== "function") {
    throw new Error("no cryptographic random source");
  }
  const b = cryptoImpl.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export const hasThreeNumbers = (v) => typeof v === "string" && /^\d+\.\d+\.\d+/.test(v);

export function versionLabel(version) {
  const m = typeof version === "string" ? /^(\d+)\.(\d+)\.\d+/.exec(version) : null;
  const name = m && APP_CODENAMES[`${m[1]}.${m[2]}`];
  return name ? `${version} (${name})` : version;
}

export const usd = (units) => units / 100000;

export function corvlLine(units) {
  const dollars = usd(units);
  return `${formatCorvl(units)} CORVL · $${dollars < 0.01 ? dollars.toFixed(5) : dollars.toFixed(2)}`;
}

export function sameServer(a, b, alternates) {
  if (!a || !b) return false;
  if (a === b) return true;
  const list = Array.isArray(alternates) ? alternates : [];
  return list.includes(a) && list.includes(b);
}

export function cardLabels(card) {
  const methods = card && Array.isArray(card.methods) ? card.methods : [];
  return methods
    .map((m) => textOr(m?.label) || textOr(m?.id))
    .filter((s) => s !== "")
    .slice(0, 4);
}
export function cardLabelShort(card) {
  const l = cardLabels(card);
  return l.length ? l.join(" · ") : "Card & more";
}
export function cardLabelLong(card) {
  const l = cardLabels(card);
  if (l.length === 0) return "card and the other methods Mollie offers";
  if (l.length === 1) return l[0];
  return `${l.slice(0, -1).join(", ")} or ${l[l.length - 1]}`;
}

// The tutorial strip after a drag of dx px: the step it settles on.
export function swipeStep(step, dx, width, count) {
  const threshold = Math.max(46, 0.18 * width);
  if (dx <= -threshold && step < count - 1) return step + 1;
  if (dx >= threshold && step > 0) return step - 1;
  return step;
}
// The strip's offset while dragging: resistance past the first and the last step.
export function dragOffset(step, dx, width, count) {
  const pastEnd = (dx > 0 && step === 0) || (dx < 0 && step === count - 1);
  return -step * width + (pastEnd ? dx * 0.35 : dx);
}

// Developer diagnostics under a sent attachment.
export function xferDiv(x) {
  if (!x) return "";
  const chunks = Number(x.chunks) || 0;
  return (
    `<div class="diag">⚙ upload ${(Number(x.bytes) / 1048576).toFixed(2)} MB in ${Number(x.secs).toFixed(1)}s · ` +
    `<b>${Math.round(Number(x.kbps))} KB/s</b> · ${chunks} chunk${chunks === 1 ? "" : "s"}` +
    `${x.pipelined ? " · parallel" : ""}</div>`
  );
}

// A figure of the server's report as a number; anything else counts 0.
const figure = (v) => {
  const n = numeric(v);
  return Number.isFinite(n) ? n : 0;
};
const money = (units) => `$${(figure(units) / 100000).toFixed(6)}`;
const secs = (ms) => `${(ms / 1000).toFixed(ms < 10000 ? 2 : 1)}s`;

// Developer diagnostics under an answer: provider cost against the charge.
export function auditDiv(a) {
  if (!a) return "";
  let tail = a.size ? ` · ${esc(a.size)}` : "";
  if (a.ms != null) {
    tail += ` · ⏱ ${secs(figure(a.ms))}`;
    if (a.net != null) tail += ` (first byte ${secs(figure(a.net))})`;
  }
  const cost = figure(a.cost);
  const charge = figure(a.charge);
  if (!cost) return `<div class="diag">⚙ provider free · charged ${money(charge)}${tail}</div>`;
  const pct = (charge / cost - 1) * 100;
  const ok = charge >= cost * 1.099;
  return (
    `<div class="diag${ok ? "" : " warn"}">⚙ provider ${money(cost)} · charged ${money(charge)} · ` +
    `${pct >= 0 ? "+" : ""}${pct.toFixed(1)}% ${ok ? "✓" : "✗"}${tail}</div>`
  );
}

// Arguments of a data-args attribute: a JSON list without its brackets.
export function parseArgs(text) {
  if (text === null || text === undefined || text === "") return [];
  try {
    const v = JSON.parse(`[${text}]`);
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

// Names that markup may use to reach a handler.
export const HANDLER_NAMES = Object.freeze([
  "toggleRail",
  "pickModel", "copyPhrase", "newChat", "openSession", "deleteSession", "exportSession", "toggleMenu",
  "selectModelIdx", "autogrow", "onKey", "sendMsg", "retryMsg", "showHandover", "downloadHandover",
  "closeHandover", "pickImport", "importHandover", "cancelMsg", "resendMsg", "showDismissed", "retrieveMsg",
  "openConnSheet", "closeConnSheet", "rebuildRoute", "rebuildRouteFromSheet", "routeDismiss",
  "useOfficialServer", "iterateImg", "openBuy", "closeBuy", "buyTier", "buyOrInvoice", "copyUri",
  "copyTopupId", "openTopupSheet", "closeTopupSheet", "confirmTopup", "openAccount", "closeAccount",
  "doAccountNew", "doAccountReveal", "doAccountRestore", "doAccountDelete", "doMigrate", "doRedeem",
  "redeemSliderChanged", "startQrScan", "stopQrScan", "showRestore", "askNew", "cancelAcctView", "saveServer",
  "srvSelected", "qNav", "scrollToBottom", "reopenGuard", "checkCredit", "openEntryPicker", "showExitInfo",
  "chooseGateway", "closeGw", "filterGw", "toggleGwOpt", "acceptTerms", "declineTerms", "termsAgreeToggle",
  "chooseModel", "openLink", "toggleImgOvl", "saveImgTap", "liveNudgeUse", "liveNudgeSkip", "runMixPing",
  "resetMixPerf", "pickImage", "attachTap", "pickNative", "pickFile", "closeAttachMenu", "onImagePicked",
  "clearImage", "setMenuKind", "toggleLatest", "toggleVendorIdx", "imgSettled", "closeImport", "decryptImport",
  "selectMethod", "copyMemo", "openSettings", "closeSettings", "navPage", "navBack", "acctNav", "acctBack",
  "backFromRestore", "resumePayment", "backToChooser", "selectTier", "startPurchase", "cancelPending",
  "confirmGuard", "closeGuardModal", "guardImgKeep", "guardImgRemove", "closeGuardImg", "giZoom",
  "giZoomReset", "giToggleFull", "giProcess", "giBack", "giApprove", "tutShow", "tutNext", "tutBack",
  "tutSkip", "cancelUpload", "mixPerfInput", "mixPerfChange", "reopenCheckout", "copyCheckout",
]);

// The handler table: only the names above, never a lookup on the global object.
export function createHandlerTable(names = HANDLER_NAMES) {
  const allowed = new Set(names);
  const table = new Map();
  return {
    register(map) {
      for (const [name, fn] of Object.entries(map)) {
        if (!allowed.has(name)) throw new Error(`not a page handler name: ${name}`);
        if (typeof fn !== "function") throw new Error(`handler ${name} is not a function`);
        table.set(name, fn);
      }
    },
    get: (name) => table.get(name),
    has: (name) => table.has(name),
  };
}

function startElement(target) {
  if (!target) return null;
  return target.nodeType === 3 ? target.parentElement : target;
}

// One dispatcher for every delegated event type (click, change, input, keydown) and image loads.
export function createDispatcher(table) {
  const run = (name, ...args) => {
    const fn = name ? table.get(name) : undefined;
    if (typeof fn === "function") fn(...args);
  };

  function dispatchAct(type, e) {
    const start = startElement(e.target);
    const el = start && typeof start.closest === "function" ? start.closest(`[data-${type}]`) : null;
    if (!el) return;
    if (type === "click" && el.hasAttribute("data-stop")) e.stopPropagation();
    if (el.hasAttribute("data-prevent")) e.preventDefault();
    const key = el.getAttribute(`data-${type}`);
    if (key === "__backdrop__") {
      if (e.target === el) run(el.getAttribute("data-close"));
      return;
    }
    if (key === "__enter__") {
      if (e.key === "Enter") run(el.getAttribute("data-fn"));
      return;
    }
    const fn = table.get(key);
    if (typeof fn !== "function") return;
    switch (el.getAttribute(`data-${type}-pass`)) {
      case "this": return fn(el);
      case "value": return fn(el.value);
      case "event": return fn(e);
      case "id": return fn(el.getAttribute("data-id"));
      case "href": return fn(el.href);
      default: return fn(...actArgs(el));
    }
  }

  function dispatchLoad(e) {
    const el = e.target;
    if (el && typeof el.getAttribute === "function") run(el.getAttribute("data-onload"));
  }

  return { dispatchAct, dispatchLoad };
}

export function actArgs(el) {
  return parseArgs(el.getAttribute("data-args"));
}
