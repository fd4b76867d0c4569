// Saves a blob as a download and waits for the desktop layer's word on it. One download at a time,
// so each report belongs to the download that is waiting for it.
import { Backend } from "../backend.js";

const REPORT_MS = 120000;
let queue = Promise.resolve();

async function saveOne(blob, name) {
  let report;
  const reported = new Promise((resolve) => (report = resolve));
  const off = await Backend.onDownloadDone((p) => {
    if (p && p.suggested === name) report(p);
  });
  if (!off) throw new Error("downloads are not available here");
  const url = URL.createObjectURL(blob);
  let timer;
  try {
    const a = document.createElement("a");
    a.href = url;
    a.download = name;
    a.style.display = "none";
    document.body.appendChild(a);
    a.click();
    a.remove();
    const late = new Promise((resolve) => (timer = setTimeout(() => resolve(null), REPORT_MS)));
    const p = await Promise.race([reported, late]);
    if (!p) throw new Error("the download did not finish");
    if (!p.ok) throw new Error(p.error || "download failed");
    return p;
  } finally {
    clearTimeout(timer);
    URL.revokeObjectURL(url);
    try {
      await off();
    } catch {
      /* ignored */
    }
  }
}

// Resolves with the report of a finished download; rejects when it failed or was refused.
export function saveDownload(blob, name) {
  const run = queue.then(() => saveOne(blob, name));
  queue = run.catch(() => {});
  return run;
}
