// The one-time move of conversations out of the older in-page database (which kept its AES key
// beside the data) into the native vault. Safe to interrupt and to repeat.
export const OLD_DB_NAME = "corvelline";
export const OLD_KEY_ID = "uurehn-imj-qwe";

// The raw 32 key bytes, or null for any other value or length.
export function rawKeyBytes(value) {
  let bytes = null;
  if (value instanceof ArrayBuffer) bytes = new Uint8Array(value);
  else if (value instanceof Uint8Array) bytes = value;
  return bytes && bytes.length === 32 ? bytes : null;
}

const ids = (list) => new Set((Array.isArray(list) ? list : []).map((s) => s && s.id));

async function openRecord(subtle, key, record) {
  const blob = record.blob;
  if (!blob || !Array.isArray(blob.iv) || !Array.isArray(blob.ct)) throw new Error("no blob");
  const plain = await subtle.decrypt({ name: "AES-GCM", iv: Uint8Array.from(blob.iv) }, key, Uint8Array.from(blob.ct));
  return JSON.parse(new TextDecoder().decode(plain));
}

// Moves every readable record that the native store does not hold yet. Returns the counts and
// whether everything moved was listed afterwards.
export async function moveRecords({ records, rawKey, backend, subtle = globalThis.crypto.subtle, log = console }) {
  const key = await subtle.importKey("raw", rawKey, { name: "AES-GCM" }, false, ["decrypt"]);
  const known = ids(await backend.vaultList());
  const moved = [];
  let failed = 0;
  let unreadable = 0;
  for (const record of records) {
    if (!record || typeof record !== "object" || typeof record.id !== "string" || !record.id || known.has(record.id)) continue;
    let conv;
    try {
      conv = await openRecord(subtle, key, record);
    } catch {
      unreadable++;
      continue;
    }
    if (!conv || typeof conv !== "object" || conv.id !== record.id) {
      unreadable++;
      continue;
    }
    try {
      await backend.vaultSave(conv, Number.isSafeInteger(record.updated) && record.updated >= 0 ? record.updated : undefined);
      moved.push(record.id);
    } catch (e) {
      failed++;
      log.warn("[vault] could not move chat", record.id, e);
    }
  }
  const listed = ids(await backend.vaultList());
  const missing = moved.filter((id) => !listed.has(id));
  return { moved, failed, unreadable, missing };
}

// `db` is the older database opened: {records, key, deleteKey(), close(), drop()}.
export async function migrateOldStore({ exists, open, backend, purge, subtle, log = console }) {
  if (!(await exists())) return;
  const db = await open();
  try {
    const rawKey = rawKeyBytes(db.key);
    if (db.records.length > 0 && rawKey) {
      const r = await moveRecords({ records: db.records, rawKey, backend, subtle, log });
      if (r.failed > 0 || r.missing.length > 0) {
        log.warn(`[vault] migration incomplete (${r.failed} failed, ${r.missing.length} unverified) — IndexedDB kept, retrying next start`);
        return;
      }
      log.info(
        `[vault] moved ${r.moved.length} chat(s) from IndexedDB into the native vault` +
          (r.unreadable > 0 ? ` (${r.unreadable} unreadable skipped)` : "")
      );
    } else if (db.records.length > 0) {
      log.warn("[vault] IndexedDB has chats but no key — they were unreadable before too; dropping the store");
    }
    try {
      await db.deleteKey();
    } catch {
      /* the database goes as a whole below */
    }
  } finally {
    db.close();
  }
  await db.drop();
  await purge();
}
