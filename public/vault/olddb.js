// The older in-page database as the migration reads it, over the browser's IndexedDB.
import { OLD_DB_NAME, OLD_KEY_ID } from "./migrate.js";

const done = (req) =>
  new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error || new Error("IndexedDB request failed"));
  });

// False only when the browser can list its databases and the older one is not among them.
export async function oldDbExists(idb = globalThis.indexedDB) {
  if (!idb) return false;
  if (typeof idb.databases !== "function") return true;
  try {
    return (await idb.databases()).some((d) => d && d.name === OLD_DB_NAME);
  } catch {
    return true;
  }
}

export async function openOldDb(idb = globalThis.indexedDB) {
  const req = idb.open(OLD_DB_NAME, 1);
  req.onupgradeneeded = () => {
    const db = req.result;
    if (!db.objectStoreNames.contains("sessions")) db.createObjectStore("sessions", { keyPath: "id" });
    if (!db.objectStoreNames.contains("keys")) db.createObjectStore("keys");
  };
  const db = await done(req);
  try {
    const tx = db.transaction(["sessions", "keys"], "readonly");
    const [records, key] = await Promise.all([done(tx.objectStore("sessions").getAll()), done(tx.objectStore("keys").get(OLD_KEY_ID))]);
    return {
      records: Array.isArray(records) ? records : [],
      key,
      deleteKey: () => done(db.transaction("keys", "readwrite").objectStore("keys").delete(OLD_KEY_ID)),
      close: () => db.close(),
      // Ends on success, failure or a blocked deletion alike.
      drop: () =>
        new Promise((resolve) => {
          const del = idb.deleteDatabase(OLD_DB_NAME);
          del.onsuccess = del.onerror = del.onblocked = () => resolve();
        }),
    };
  } catch (e) {
    db.close();
    throw e;
  }
}
