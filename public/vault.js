// The page's door to conversation persistence: the native encrypted store, reached through the bridge.
import { Backend } from "./backend.js";
import { storedForm } from "./vault/conversation.js";
import { migrateOldStore } from "./vault/migrate.js";
import { oldDbExists, openOldDb } from "./vault/olddb.js";

export const Vault = {
  // Lists once so that an unreachable store fails here, then moves the older in-page store over;
  // a failed move is tried again at the next start.
  async init() {
    await Backend.vaultList();
    try {
      await migrateOldStore({ exists: () => oldDbExists(), open: () => openOldDb(), backend: Backend, purge: purgeWebData });
    } catch (e) {
      console.warn("[vault] IndexedDB migration postponed:", e);
    }
  },
  list: () => Backend.vaultList(),
  load: async (id) => storedForm(await Backend.vaultLoad(id)),
  // The saved conversation's summary {id, title, model, updated, count}.
  save: (session) => Backend.vaultSave(storedForm(session)),
  remove: (id) => Backend.vaultRemove(id),
  // [{session, why}]: conversations whose last save failed, also those of a page that has ended.
  unsaved: () => Backend.vaultUnsaved(),
};

// Passphrase envelope for exported conversations: PBKDF2-SHA-256 into AES-256-GCM, all in the page.
const ENVELOPE_TAG = "corvelline-enc@1";
const PBKDF2_ITERS = 210000;
const SALT_BYTES = 16;
const IV_BYTES = 12;

const B64_RE = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

function toBase64(bytes) {
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

// Standard base64 with padding and no stray bits; anything else is refused.
function fromBase64(text, what) {
  if (typeof text !== "string" || !B64_RE.test(text)) throw new Error(`envelope ${what} is not valid base64`);
  const bin = atob(text);
  const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
  if (toBase64(bytes) !== text) throw new Error(`envelope ${what} is not valid base64`);
  return bytes;
}

async function deriveKey(passphrase, salt) {
  const subtle = globalThis.crypto.subtle;
  const base = await subtle.importKey("raw", new TextEncoder().encode(passphrase), "PBKDF2", false, ["deriveKey"]);
  return subtle.deriveKey(
    { name: "PBKDF2", hash: "SHA-256", salt, iterations: PBKDF2_ITERS },
    base,
    { name: "AES-GCM", length: 256 },
    false,
    ["encrypt", "decrypt"]
  );
}

function requireText(value, what) {
  if (typeof value !== "string") throw new TypeError(`${what} must be text`);
}

function readEnvelope(text) {
  const v = JSON.parse(text);
  return v !== null && typeof v === "object" && !Array.isArray(v) && v.tag === ENVELOPE_TAG ? v : null;
}

export const PassphraseCrypto = Object.freeze({
  async encrypt(plaintext, passphrase) {
    requireText(plaintext, "plaintext");
    requireText(passphrase, "passphrase");
    const salt = globalThis.crypto.getRandomValues(new Uint8Array(SALT_BYTES));
    const iv = globalThis.crypto.getRandomValues(new Uint8Array(IV_BYTES));
    const key = await deriveKey(passphrase, salt);
    const ct = await globalThis.crypto.subtle.encrypt(
      { name: "AES-GCM", iv, tagLength: 128 },
      key,
      new TextEncoder().encode(plaintext)
    );
    return JSON.stringify({
      tag: ENVELOPE_TAG,
      kdf: `pbkdf2-sha256:${PBKDF2_ITERS}`,
      salt: toBase64(salt),
      iv: toBase64(iv),
      ct: toBase64(new Uint8Array(ct)),
    });
  },

  isEnvelope(text) {
    try {
      return readEnvelope(text) !== null;
    } catch {
      return false;
    }
  },

  // The kdf member is informational; the iteration count is fixed.
  async decrypt(envelope, passphrase) {
    requireText(envelope, "envelope");
    requireText(passphrase, "passphrase");
    const v = readEnvelope(envelope);
    if (!v) throw new Error("not a Corvelline envelope");
    const salt = fromBase64(v.salt, "salt");
    const iv = fromBase64(v.iv, "iv");
    const ct = fromBase64(v.ct, "ct");
    const key = await deriveKey(passphrase, salt);
    let plain;
    try {
      plain = await globalThis.crypto.subtle.decrypt({ name: "AES-GCM", iv, tagLength: 128 }, key, ct);
    } catch {
      throw new Error("decryption failed (wrong passphrase or tampered file)");
    }
    return new TextDecoder().decode(plain);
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

// Puts back every snapshotted setting that differs; with `onlyMissing`, only those that are gone,
// so a setting changed since the snapshot is kept.
export function restoreStorage(snapshot, { onlyMissing = false, storage = globalThis.localStorage } = {}) {
  for (const [k, v] of snapshot) {
    try {
      const now = storage.getItem(k);
      if (onlyMissing ? now === null : now !== v) storage.setItem(k, v);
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
  setTimeout(() => restoreStorage(snapshot, { onlyMissing: true }), 2000);
  console.info("[vault] webview site data purged; settings restored");
}
