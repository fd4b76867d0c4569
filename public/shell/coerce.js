// The state reply's untrusted values, coerced into what the page keeps. Pure.
import { isRecord, numberOr, numeric, plainText } from "../values.js";

const FAUCET = /^https:\/\/[A-Za-z0-9_.-]/;
const STOREFRONT = /^[A-Z]{3}$/;

// The card offer: enabled only when exactly true; a whole minimum of at least 1 (10 when unusable);
// only object methods.
export function coerceCard(card) {
  const c = isRecord(card) ? card : {};
  const n = numeric(c.minUsd);
  return {
    enabled: c.enabled === true,
    minUsd: !Number.isFinite(n) || n === 0 ? 10 : Math.max(1, Math.trunc(n)),
    methods: Array.isArray(c.methods) ? c.methods.filter(isRecord) : [],
  };
}

// The catalogue's usable entries: objects with a model id as text.
export const catalogueOf = (models) =>
  Array.isArray(models) ? models.filter((e) => isRecord(e) && typeof e.model === "string" && e.model !== "") : [];

// The kept copies' paths (newest first) of wallet files the core found unreadable and moved
// aside, or null when it names none.
export function keptWallet(note) {
  const kept = isRecord(note) && Array.isArray(note.kept) ? note.kept.filter((p) => typeof p === "string" && p !== "") : [];
  return kept.length > 0 ? kept : null;
}

// Everything the page takes from one state reply; `prev` supplies what an empty answer keeps.
export function coerceState(reply, prev = {}) {
  const st = isRecord(reply) ? reply : {};
  const serverTestnet = st.testnet === true;
  const catalogue = catalogueOf(st.models);
  const models = catalogue.length > 0 ? catalogue : prev.models || [];
  const out = {
    models,
    catalogueArrived: catalogue.length > 0,
    tiers: Array.isArray(st.tiers) ? st.tiers.filter((t) => numberOr(t, null) !== null) : prev.tiers || [],
    account: isRecord(st.account) ? st.account : null,
    locked: st.locked === true,  // the wallet is there, its keyring locked
    walletKept: keptWallet(st.walletUnreadable),
    balance: numberOr(st.balance),
    held: numberOr(st.held),
    fakePayments: st.fakePayments !== false,
    devBuild: st.devBuild === true,
    serverTestnet,
    storefront: typeof st.storefront === "string" && STOREFRONT.test(st.storefront) ? st.storefront : null,
    faucetUrl: serverTestnet && typeof st.faucetUrl === "string" && FAUCET.test(st.faucetUrl) ? st.faucetUrl : null,
    cardInfo: coerceCard(st.card),
    server: typeof st.server === "string" && st.server ? st.server : null,
    serverAlternates: Array.isArray(st.serverAlternates) ? st.serverAlternates.filter((s) => typeof s === "string") : [],
    updateRequired: !!(st.update && typeof st.update === "object" && st.update.required),
  };
  if (!serverTestnet) out.testnetBuy = false;
  return out;
}

// The first n characters (code points) of a value read as text.
export const firstChars = (v, n) => Array.from(plainText(v)).slice(0, n).join("");
