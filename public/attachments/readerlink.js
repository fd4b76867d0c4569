// The window's side of the pictures' reader (reader.html, in a web process of its own): each
// `create()` opens a reader under a fresh token and gives an object shaped like an OCR worker,
// `recognize(image)` ({ data: { text } }), `warm()` and `terminate()`, which closes the reader
// and with it its process. Messages go over one broadcast channel of our origin, each marked with its
// reader's token, so the words of a closed reader reach nobody. Pure apart from what it is given:
//   channel(name): a BroadcastChannel; open(token), close(token): the desktop layer's calls;
//   onEnded(cb): cb(token) once a reader's web process ended; token(): a fresh token;
//   startMs: how long a reader may take to be ready; clock: { setTimeout, clearTimeout }.
export const READER_CHANNEL = "corvl-reader";
export const READER_START_MS = 120000;

export const NOT_READY = "the picture reader did not start";
export const ENDED = "the picture reader ended";
export const CLOSED = "the picture reader was closed";

// A picture as the channel carries it: text (a data URL) as it is, a Blob as its bytes and type.
export async function pictureMessage(image) {
  if (typeof image === "string") return image;
  if (image && typeof image.arrayBuffer === "function") return { bytes: await image.arrayBuffer(), type: String(image.type || "") };
  throw new Error("not a picture");
}

export function makeReaderLink({ channel, open, close, onEnded, token, startMs = READER_START_MS, clock = globalThis }) {
  const live = new Map(); // token -> fail(why)
  onEnded((t) => live.get(t)?.(ENDED));

  return async function create() {
    const id = token();
    const port = channel(READER_CHANNEL);
    const pending = new Map();
    let seq = 0;
    let gone = null;
    let ready;
    const started = new Promise((resolve, reject) => (ready = { resolve, reject }));
    started.catch(() => {});
    const fail = (why) => {
      if (gone) return;
      gone = why;
      live.delete(id);
      port.close();
      ready.reject(new Error(why));
      for (const p of pending.values()) p.reject(new Error(why));
      pending.clear();
    };
    live.set(id, fail);
    port.onmessage = ({ data: m }) => {
      if (!m || m.token !== id) return;
      if (m.kind === "ready") return ready.resolve();
      if (m.kind === "failed") return fail(String(m.error || NOT_READY));
      const p = pending.get(m.id);
      if (!p) return;
      pending.delete(m.id);
      if (m.kind === "text") p.resolve({ data: { text: String(m.text ?? "") } });
      else p.reject(new Error(String(m.error || "the picture could not be read")));
    };
    const timer = clock.setTimeout(() => fail(NOT_READY), startMs);
    try {
      await open(id);
      await started;
    } catch (e) {
      fail(NOT_READY);
      close(id);
      throw e instanceof Error ? e : new Error(String(e));
    } finally {
      clock.clearTimeout(timer);
    }
    const ask = (message) => {
      if (gone) throw new Error(gone);
      const n = ++seq;
      return new Promise((resolve, reject) => {
        pending.set(n, { resolve, reject });
        port.postMessage({ token: id, id: n, ...message });
      });
    };
    return {
      // `prepare`: the reader makes the picture grey, raises its contrast and enlarges a small one.
      async recognize(image, { prepare = false } = {}) {
        if (gone) throw new Error(gone);
        const picture = await pictureMessage(image);
        return ask({ kind: "read", image: picture, prepare });
      },
      // Reads a small picture of the reader's own, as a first scan would.
      async warm() {
        return ask({ kind: "warm" });
      },
      terminate() {
        fail(CLOSED);
        return close(id);
      },
      // Whether its reader is gone (ended, closed or never ready).
      get gone() {
        return gone !== null;
      },
    };
  };
}
