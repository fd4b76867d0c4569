// Conversations whose last save did not reach the store. Each is saved again at the next chance
// (`flush`: after the next save that works, a retry a little later, the close of the window)
// until one save of it succeeds. `wait(conv)` passes one over for now, `gone(conv)` forgets it.
export const RETRY_MS = 20000;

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

  function mark(conv) {
    held.set(conv.id, { conv, mark: ++marks });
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
      } catch {
        /* stays marked */
      }
    }
    changed();
    arm();
  }

  function flush() {
    if (!running) running = once().finally(() => (running = null));
    return running;
  }

  return { mark, forget, flush, has: (id) => held.has(id), get size() { return held.size; } };
}
