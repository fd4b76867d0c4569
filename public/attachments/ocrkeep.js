// Keeps one OCR worker resident only while it may be needed. Pure apart from what it is given:
//   create(): a promise of a new worker; end(worker): ends it; idleMs: how long it stays unused;
//   wanted(): false once nothing may be read, so a worker nobody holds ends at once;
//   lost(worker): true once the worker can no longer read (its process ended), so the next call
//   gets a new one;
//   clock: { setTimeout, clearTimeout }.
// A worker is held by each `use` for the whole call, and ends only once nobody holds it: a
// release while a scan runs ends it after that scan. A call after a release gets a new worker.

// Unused for this long, the worker ends. Long enough that the pictures of one task (a retry, the
// next page, another try after a removal) find it loaded; short enough that a session which scans
// nothing is light again soon after its start. Loading it again takes a second or two, mostly
// between a drag entering the window and the drop.
export const OCR_IDLE_MS = 2 * 60 * 1000;

export function makeOcrKeeper({ create, end, idleMs = OCR_IDLE_MS, wanted = () => true, lost = () => false, clock = globalThis }) {
  let current = null; // { ready, worker, uses, ending, ended }
  let timer = null;

  const disarm = () => {
    if (timer !== null) clock.clearTimeout(timer);
    timer = null;
  };
  const arm = () => {
    disarm();
    timer = clock.setTimeout(() => {
      timer = null;
      release();
    }, idleMs);
  };

  // An ending worker goes once nobody holds it; the current one, unused, starts its idle time
  // (or, after a quiet call, keeps the one running).
  function settle(entry, restart = true) {
    if (entry.uses > 0) return;
    if (!entry.ending) {
      if (entry !== current) return;
      if (!wanted()) return release();
      if (restart || timer === null) arm();
      return;
    }
    if (entry.ended) return;
    entry.ended = true;
    entry.ready.then((w) => end(w)).catch(() => {});
  }

  function start() {
    const entry = { ready: null, worker: null, uses: 0, ending: false, ended: false };
    entry.ready = Promise.resolve()
      .then(create)
      .then(
        (w) => {
          entry.worker = w;
          return w;
        },
        (e) => {
          // A failed creation is tried again by the next caller.
          if (current === entry) {
            current = null;
            disarm();
          }
          throw e;
        }
      );
    entry.ready.catch(() => {});
    current = entry;
    return entry;
  }

  // Ends the worker now, or after the calls that hold it.
  function release() {
    const entry = current;
    if (!entry) return;
    current = null;
    disarm();
    entry.ending = true;
    settle(entry);
  }

  // The current entry, a new one when there is none or its worker was lost.
  function fresh() {
    if (current?.worker && lost(current.worker)) release();
    return current || start();
  }

  // The worker, started when there is none; its idle time begins again.
  function warm() {
    const entry = fresh();
    if (entry.uses === 0) arm();
    return entry.ready;
  }

  // Runs fn(worker) holding the worker, so no release ends it meanwhile. A quiet call (no scan of
  // the user's) leaves the idle time running; should it pass meanwhile, the worker ends after it.
  async function use(fn, { quiet = false } = {}) {
    const entry = fresh();
    entry.uses += 1;
    if (!quiet) disarm();
    try {
      return await fn(await entry.ready);
    } finally {
      entry.uses -= 1;
      settle(entry, !quiet);
    }
  }

  // "none", "loading" or "ready": the current worker.
  const status = () => (!current ? "none" : current.worker ? "ready" : "loading");

  return { use, warm, release, status };
}
