// The page's door to conversation persistence: the native encrypted store, reached through the bridge.
import { Backend } from "./backend.js";

export const Vault = {
  // Lists once so that an unreachable store fails here; the move of the older in-page store
  // comes with the vault.
  async init() {
    await Backend.vaultList();
  },
  list: () => Backend.vaultList(),
  load: (id) => Backend.vaultLoad(id),
  async save(session) {
    await Backend.vaultSave(session);
  },
  remove: (id) => Backend.vaultRemove(id),
};

const NOT_YET = "passphrase encryption is not available in this build yet";
export const PassphraseCrypto = Object.freeze({
  encrypt: () => Promise.reject(new Error(NOT_YET)),
  decrypt: () => Promise.reject(new Error(NOT_YET)),
  isEnvelope(text) {
    try {
      const v = JSON.parse(text);
      return !!v && v.tag === "corvelline-enc@1";
    } catch {
      return false;
    }
  },
});

function snapshotStorage() {
  const ls = globalThis.localStorage;
  const out = [];
  for (let i = 0; i < ls.length; i++) {
    const k = ls.key(i);
    if (k !== null) out.push([k, ls.getItem(k)]);
  }
  return out;
}

function storageCount() {
  try {
    return globalThis.localStorage.length;
  } catch {
    return 0;
  }
}

function restoreStorage(snapshot) {
  for (const [k, v] of snapshot) {
    try {
      if (globalThis.localStorage.getItem(k) !== v) globalThis.localStorage.setItem(k, v);
    } catch {
      /* ignored */
    }
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Clears the web view's site data while keeping every local-storage setting.
export async function purgeWebData() {
  let snapshot;
  try {
    snapshot = snapshotStorage();
  } catch {
    return;
  }
  try {
    await Backend.vaultPurgeWebdata();
  } catch (e) {
    console.info("[vault] webview purge not available here:", e && e.message ? e.message : String(e));
    return;
  }
  const since = Date.now();
  while (storageCount() > 0 && Date.now() - since < 3000) await sleep(100);
  restoreStorage(snapshot);
  setTimeout(() => restoreStorage(snapshot), 2000);
  console.info("[vault] webview site data purged; settings restored");
}
