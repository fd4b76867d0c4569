// The state reply's untrusted values, coerced into what the page keeps. Pure.

const FAUCET = /^https:\/\/[A-Za-z0-9_.-]/;
const STOREFRONT = /^[A-Z]{3}$/;

// The card offer: enabled only when exactly true; a whole minimum of at least 1 (10 when unusable);
// only object methods.
export function coerceCard(card) {
  const c = card && typeof card === "object" && !Array.isArray(card) ? card : {};
  const n = Number(c.minUsd);
  return {
    enabled: c.enabled === true,
    minUsd: !Number.isFinite(n) || n === 0 ? 10 : Math.max(1, Math.trunc(n)),
    methods: Array.isArray(c.methods) ? c.methods.filter((m) => m !== null && typeof m === "object" && !Array.isArray(m)) : [],
  };
}

// Everything the page takes from one state reply; `prev` supplies what an empty answer keeps.
export function coerceState(reply, prev = {}) {
  const st = reply && typeof reply === "object" ? reply : {};
  const serverTestnet = st.testnet === true;
  const models = Array.isArray(st.models) && st.models.length > 0 ? st.models : prev.models || [];
  const out = {
    models,
    catalogueArrived: Array.isArray(st.models) && st.models.length > 0,
    tiers: Array.isArray(st.tiers) ? st.tiers : prev.tiers || [],
    account: st.account && typeof st.account === "object" ? st.account : null,
    locked: st.locked === true,  // the wallet is there, its keyring locked
    balance: Number(st.balance) || 0,
    held: Number(st.held) || 0,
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
export const firstChars = (v, n) => (v === undefined || v === null ? "" : Array.from(String(v)).slice(0, n).join(""));
