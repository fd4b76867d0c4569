// Conversations whose last save did not reach the store. Each is saved again at the next chance
// (`flush`: after the next save that works, a retry a little later, the close of the window)
// until one save of it succeeds. `wait(conv)` passes one over for now, `gone(conv)` forgets it.
// Each keeps why its last save failed, for `list()`.
export const RETRY_MS = 20000;

const whyOf = (e) => (e && typeof e.message === "string" ? e.message : String(e ?? ""));

export function unsavedSet({
  save,
  wait = () => false,
  gone = () => false,
  onChange = () => {},
  later = (fn, ms) => setTimeout(fn, ms),
  cancel = (t) => clearTimeout(t),
  retryMs = RETRY_MS,
}) {
  const held = new Map();  // id -> { conv, mark }
  let marks = 0;
  let timer = null;
  let running = null;

  const changed = () => {
    if (held.size === 0 && timer !== null) {
      cancel(timer);
      timer = null;
    }
    onChange(held.size);
  };
  const arm = () => {
    if (timer !== null || held.size === 0) return;
    timer = later(() => {
      timer = null;
      flush();
    }, retryMs);
  };

  function mark(conv, why = "") {
    held.set(conv.id, { conv, mark: ++marks, why: whyOf(why) });
    changed();
    arm();
  }

  function forget(id) {
    if (held.delete(id)) changed();
  }

  async function once() {
    for (const [id, entry] of [...held]) {
      if (gone(entry.conv)) {
        held.delete(id);
        continue;
      }
      if (wait(entry.conv)) continue;
      try {
        await save(entry.conv);
        // A save that failed again meanwhile marked it anew: that one still counts.
        if (held.get(id)?.mark === entry.mark) held.delete(id);
      } catch (e) {
        // Stays marked with the newer reason, unless it was deleted meanwhile.
        if (gone(entry.conv)) held.delete(id);
        else if (held.get(id)?.mark === entry.mark) entry.why = whyOf(e);
      }
    }
    changed();
    arm();
  }

  function flush() {
    if (!running) running = once().finally(() => (running = null));
    return running;
  }

  // What is still unsaved: {id, title, why} of each, in the order they were marked.
  const list = () => [...held.values()].map(({ conv, why }) => ({ id: conv.id, title: conv.title || "", why }));

  return { mark, forget, flush, list, has: (id) => held.has(id), get size() { return held.size; } };
}
