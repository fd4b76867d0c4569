// The page's shared mutable state: one object that every subsystem module imports and edits.
import { versionLabel } from "../helpers.js";

export const state = {
  // Models and tiers from the state reply.
  models: [],
  tiers: [],
  currentModel: null,
  modelVendor: "",
  modelTrains: false,
  modelRate: null,
  modelAcceptsImages: false,
  modelTier: "paid",
  modelKind: "text",
  // Account, credit and payments.
  account: null,
  keyringLocked: false,  // the wallet is on disk, the keyring with its key is locked
  walletKept: null,  // the paths of the kept copies of unreadable wallet files, while there is no account
  balance: 0,
  held: 0,
  redeeming: false,
  collecting: false,
  redeemDollars: null,
  migrateData: null,
  fakePayments: true,
  serverTestnet: false,
  storefront: null,
  faucetUrl: null,
  testnetBuy: false,
  cardInfo: { enabled: false, minUsd: 10, methods: [] },
  // The relay server and the addresses it also answers on.
  server: null,
  serverAlternates: [],
  // The conversation and the composer.
  busy: false,
  scanning: false,
  scanGen: 0,
  pendingFile: null,
  uploadAbort: null,
  editTarget: null,
  vaultOk: false,
  vaultLocked: false,  // the vault is shut because the keyring holding its key is locked
  sessions: [],
  current: null,
  messages: [],
  devBuild: false,
  devCost: false,
  appVersion: versionLabel("0.4.6"),
  // Route state shared with the transport's page parts.
  mixOn: false,
  mixConnected: false,
  everConnected: false,
  mixState: "ok",
  connectedAt: 0,
  lastRtt: 0,
  termsDeferred: false,
};

// The built-in server list: the build fills in the relay server's address.
let known = null;
export function knownServers() {
  if (known === null) {
    const raw = (document.querySelector('meta[name="corvl-known-server"]')?.content || "").trim();
    known = raw && !raw.startsWith("{{") ? [{ name: "Corvelline (official)", address: raw }] : [];
  }
  return known;
}
