// One turn's cancel: a Dismiss aborts the turn's signal, which every stage of the send pipeline
// looks at, and names the turn to the core by its id.
const turns = new WeakMap();

function newId() {
  return [...crypto.getRandomValues(new Uint8Array(12))].map((b) => b.toString(16).padStart(2, "0")).join("");
}

// The turn of this answer record: its id and its signal.
export function beginTurn(answer) {
  const controller = new AbortController();
  const turn = { id: newId(), signal: controller.signal };
  turns.set(answer, { ...turn, controller });
  return turn;
}

// Aborts the turn of this answer; its id, or null when it is over.
export function dismissTurn(answer) {
  const turn = turns.get(answer);
  if (!turn) return null;
  turn.controller.abort();
  return turn.id;
}

export const endTurn = (answer) => turns.delete(answer);

// Settles as `promise`, or as soon as `signal` aborts: then with `onAbort`'s value.
export function unlessAborted(promise, signal, onAbort) {
  if (signal.aborted) return Promise.resolve(onAbort);
  return new Promise((resolve, reject) => {
    const stop = () => resolve(onAbort);
    signal.addEventListener("abort", stop, { once: true });
    promise.then(
      (v) => (signal.removeEventListener("abort", stop), resolve(v)),
      (e) => (signal.removeEventListener("abort", stop), reject(e))
    );
  });
}
