// The buy dialog's pure parts: amount tiles, the Continue label, countdowns, money texts and the
// chain-watch line. No DOM, no core calls.
import { formatCorvl } from "../billing.js";
import { numeric, plainText } from "../values.js";

export const TESTNET_USD = 1;
export const UNITS_PER_USD = 100000;
export const COIN_NAMES = { nyx: "NYM", btc: "Bitcoin" };

// A tier as a whole number of dollars, never negative; anything that is not a number gives 0.
export function tierDollars(v) {
  const n = Math.floor(numeric(v));
  return Number.isFinite(n) && n > 0 ? n : 0;
}

// The credit a tier buys, short: "500k", "1.0M".
export function tierCreditLabel(dollars) {
  const units = dollars * UNITS_PER_USD;
  return units >= 1000000 ? `${(units / 1000000).toFixed(1)}M` : `${Math.round(units / 1000)}k`;
}

// The tiles to draw: [1] in testnet mode, else the server's tiers; below the card minimum they
// are greyed ("coins only") when the card is the chosen method.
export function tierTiles({ tiers, testnet, method, minUsd, selected }) {
  const list = testnet ? [TESTNET_USD] : Array.isArray(tiers) ? tiers : [];
  return list.map((v) => {
    const n = tierDollars(v);
    const greyed = !testnet && method === "card" && n < minUsd;
    return { dollars: n, credit: greyed ? "coins only" : tierCreditLabel(n), greyed, selected: n === selected };
  });
}

// The Continue button: its label and whether it acts.
export function continueButton({ selected, testnet, method }) {
  if (selected === null || selected === undefined) return { label: "Pick an amount above", enabled: false };
  if (testnet) return { label: `Continue — raise the $${TESTNET_USD} testnet invoice →`, enabled: true };
  if (method === "card") return { label: `Continue — $${selected} by card ↗`, enabled: true };
  return { label: `Continue — $${selected} with ${COIN_NAMES[method] || "NYM"} →`, enabled: true };
}

// Time left as "in 14:05"; "expired" at 0 or less. Minutes are not padded and may pass 59.
export function fmtCountdown(ms) {
  const left = numeric(ms);
  if (!(left > 0)) return "expired";
  const secs = Math.floor(left / 1000);
  return `in ${Math.floor(secs / 60)}:${String(secs % 60).padStart(2, "0")}`;
}

// A server amount as a number for display; text that is not a number counts 0.
export function amountNumber(v) {
  const n = numeric(v);
  return Number.isFinite(n) ? n : 0;
}
// The countdown of an invoice at time `now`; an expiry that is not a number reads as expired.
export const expiryText = (inv, now) => fmtCountdown(amountNumber(inv?.expiresAt) - now);
export const usdText = (v) => `$${amountNumber(v).toFixed(2)}`;
export const corvlText = (v) => `${formatCorvl(amountNumber(v))} CORVL`;

export const isLightning = (method) => /ln|lightning/i.test(plainText(method));
export const isNymMethod = (method) => /nym/i.test(plainText(method));

// The chain-watch line from a status reply's watch; `report` is what the age ticker keeps.
export function watchView(watch, now) {
  if (!watch || typeof watch !== "object") return { look: "", text: "connecting to the Nyx chain…", report: null };
  if (watch.connected === true) {
    const ago = typeof watch.lastBlockAgoMs === "number" ? watch.lastBlockAgoMs : null;
    const height = plainText(watch.height) || "?";
    const how = watch.mode === "polling" ? "polling the Nyx chain" : "watching the Nyx chain";
    return { look: "live", head: `Live · ${how} · block #${height} · `, report: { at: now, serverAgeMs: ago } };
  }
  return { look: "warn", text: "Chain watch offline — reconnecting… (payment still safe, it settles on reconnect)", report: null };
}
export function watchAge(report, now) {
  const secs = Math.max(0, Math.round(((report.serverAgeMs || 0) + (now - report.at)) / 1000));
  return `last poll ${secs}s ago`;
}
