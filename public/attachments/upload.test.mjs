// The chunked upload against a recording backend: chunk sizes, the split step, tries, cancels,
// progress and the transfer record.
import { describe, test } from "node:test";
import assert from "node:assert/strict";

import { uploadAttachment, uploadImageChunked, CANCEL_AGAIN_MS, META_REFUSED, PIPE_CHUNK, SEQ_CHUNK, SPLIT_PAUSE_MS } from "./upload.js";

const decoded = (b64) => Buffer.from(b64, "base64");

// A backend that records the calls; `chunkFails(seq, attempt)` gives an error text or null.
function fakeBackend({ begun = { uploadId: "up-1" }, chunkFails = () => null, pipeline } = {}) {
  const calls = [];
  const attempts = new Map();
  return {
    calls,
    async uploadBegin(mimeType, totalBytes) {
      calls.push({ kind: "begin", mimeType, totalBytes });
      return begun;
    },
    async uploadChunk(id, seq, data) {
      const n = (attempts.get(seq) || 0) + 1;
      attempts.set(seq, n);
      calls.push({ kind: "chunk", id, seq, bytes: decoded(data).length });
      const fail = chunkFails(seq, n);
      if (fail) throw fail;
      return { received: null };
    },
    async uploadPipeline(id, chunks, onProgress, onLeft) {
      calls.push({ kind: "pipeline", id, sizes: chunks.map((c) => decoded(c).length) });
      if (pipeline) return pipeline(chunks, onProgress, onLeft);
      let r = 0;
      for (const c of chunks) onProgress((r += decoded(c).length));
      return { uploaded: chunks.length };
    },
  };
}

function run(size, { pipelined, backend = fakeBackend(), abort, onPause } = {}) {
  const progress = [];
  const pauses = [];
  let t = 0;
  const pi = { bytes: new Uint8Array(size).map((_, i) => i & 255), mimeType: "application/pdf", name: "a.pdf" };
  const deps = {
    backend,
    pipelined,
    now: () => (t += 250),
    sleep: async (ms) => {
      pauses.push(ms);
      if (onPause) onPause();
    },
  };
  const done = uploadImageChunked(pi, (p) => progress.push(p), abort, deps);
  return { pi, done, progress, pauses, calls: backend.calls };
}

describe("uploadImageChunked", () => {
  test("chunk counts and sizes in both modes, and the split step only for several chunks", async () => {
    const cases = [
      { size: SEQ_CHUNK, pipelined: false, sizes: [SEQ_CHUNK], pause: false },
      { size: SEQ_CHUNK + 1, pipelined: false, sizes: [SEQ_CHUNK, 1], pause: true },
      { size: PIPE_CHUNK, pipelined: true, sizes: [PIPE_CHUNK], pause: false },
      { size: 600000, pipelined: true, sizes: [524288, 75712], pause: true },
    ];
    for (const c of cases) {
      const r = run(c.size, { pipelined: c.pipelined });
      assert.equal(await r.done, "up-1");
      const sent = c.pipelined ? r.calls.find((x) => x.kind === "pipeline").sizes : r.calls.filter((x) => x.kind === "chunk").map((x) => x.bytes);
      assert.deepEqual(sent, c.sizes, `${c.size} bytes`);
      if (!c.pipelined) assert.deepEqual(r.calls.filter((x) => x.kind === "chunk").map((x) => x.seq), c.sizes.map((_, i) => i));
      assert.deepEqual(r.pauses, c.pause ? [SPLIT_PAUSE_MS] : []);
      assert.equal(r.progress[0].phase, c.pause ? "chunk" : "send");
      assert.equal(r.calls[0].kind, "begin");
      assert.equal(r.calls[0].totalBytes, c.size);
      const last = r.progress.at(-1);
      assert.deepEqual([last.sent, last.total, last.pct, last.chunkIndex, last.chunks], [c.size, c.size, 1, c.sizes.length, c.sizes.length]);
      assert.deepEqual({ ...r.pi.xfer, secs: 0, kbps: 0 }, { bytes: c.size, secs: 0, kbps: 0, chunks: c.sizes.length, pipelined: c.pipelined });
      assert.ok(r.pi.xfer.secs > 0 && Math.abs(r.pi.xfer.kbps - c.size / 1024 / r.pi.xfer.secs) < 1e-9);
    }
  });

  test("an empty file begins with totalBytes 0 and sends no chunk", async () => {
    const seq = run(0, { pipelined: false });
    assert.equal(await seq.done, "up-1");
    assert.deepEqual(seq.calls, [{ kind: "begin", mimeType: "application/pdf", totalBytes: 0 }]);
    const pipe = run(0, { pipelined: true });
    await pipe.done;
    assert.deepEqual(pipe.calls.map((c) => c.sizes || c.totalBytes), [0, []]);
    assert.equal(pipe.progress.at(-1).pct, 0);
  });

  test("sequential: two failures of one chunk are retried, the third ends it with its text", async () => {
    const twice = fakeBackend({ chunkFails: (seq, n) => (seq === 0 && n <= 2 ? `refused ${n}` : null) });
    const ok = run(SEQ_CHUNK + 10, { pipelined: false, backend: twice });
    await ok.done;
    assert.deepEqual(ok.calls.filter((c) => c.kind === "chunk").map((c) => c.seq), [0, 0, 0, 1]);

    const thrice = fakeBackend({ chunkFails: (seq, n) => (seq === 0 ? `request rejected: nope ${n}` : null) });
    const bad = run(SEQ_CHUNK + 10, { pipelined: false, backend: thrice });
    await assert.rejects(bad.done, (e) => e instanceof Error && e.message === "request rejected: nope 3");
    assert.deepEqual(bad.calls.filter((c) => c.kind === "chunk").map((c) => c.seq), [0, 0, 0]);
  });

  test("no upload id: the server did not accept the upload", async () => {
    for (const begun of [{ uploadId: null }, { uploadId: "" }, {}, null, { uploadId: 42 }, { uploadId: { id: "u" } }, { uploadId: ["u"] }]) {
      const r = run(10, { pipelined: true, backend: fakeBackend({ begun }) });
      await assert.rejects(r.done, { message: "server did not accept the upload" });
      assert.deepEqual(r.calls.map((c) => c.kind), ["begin"]);
    }
  });

  test("cancels: during the split pause before any begin; between chunks; after a pipelined transfer", async () => {
    const abort = { cancelled: false };
    const split = run(SEQ_CHUNK + 1, { pipelined: false, abort, onPause: () => (abort.cancelled = true) });
    await assert.rejects(split.done, { message: "__cancelled__" });
    assert.deepEqual(split.calls, []);

    const between = { cancelled: false };
    const backend = fakeBackend();
    const chunk = backend.uploadChunk;
    backend.uploadChunk = async (...a) => {
      between.cancelled = true;
      return chunk(...a);
    };
    const seq = run(2 * SEQ_CHUNK + 1, { pipelined: false, backend, abort: between });
    await assert.rejects(seq.done, { message: "__cancelled__" });
    assert.equal(backend.calls.filter((c) => c.kind === "chunk").length, 1);

    // A failing chunk request after a cancel is a cancel, not a failure to retry.
    const failing = { cancelled: false };
    const refusing = fakeBackend({ chunkFails: () => ((failing.cancelled = true), "cancelled — the request already left") });
    const refused = run(10, { pipelined: false, backend: refusing, abort: failing });
    await assert.rejects(refused.done, { message: "__cancelled__" });
    assert.equal(refusing.calls.filter((c) => c.kind === "chunk").length, 1);

    // The transfer runs to its end; progress stops at the cancel, and the result is a cancel.
    for (const outcome of ["resolves", "rejects"]) {
      const token = { cancelled: false };
      const pipe = fakeBackend({
        pipeline: async (chunks, onProgress) => {
          onProgress(PIPE_CHUNK);
          token.cancelled = true;
          onProgress(2 * PIPE_CHUNK);
          if (outcome === "rejects") throw "cancelled — Retry resumes the download";
          return { uploaded: chunks.length };
        },
      });
      const r = run(3 * PIPE_CHUNK, { pipelined: true, backend: pipe, abort: token });
      await assert.rejects(r.done, { message: "__cancelled__" }, outcome);
      assert.deepEqual(r.progress.filter((p) => p.phase === "send").map((p) => p.sent), [0, PIPE_CHUNK]);
      assert.equal(r.pi.xfer, undefined);
    }
  });

  test("a cancel raises the core's cancel signal at once and again until the call ends, and says what had left", async () => {
    // `stuckAt`: the call the cancel comes during; the core misses the first signal (it was not
    // waiting yet) and ends the call with its cancel text on the second.
    const cases = [
      { stuckAt: "begin", size: 10, pipelined: true, left: 0 },
      { stuckAt: "pipeline", size: 3 * PIPE_CHUNK, pipelined: true, left: 3 * PIPE_CHUNK },
      { stuckAt: "chunk:1", size: 2 * SEQ_CHUNK + 1, pipelined: false, left: 2 * SEQ_CHUNK },
    ];
    for (const c of cases) {
      const token = { cancelled: false };
      let tick = null;
      let t = 0;
      let signals = 0;
      let endCall = null;
      const stuck = (name, result) => {
        if (name !== c.stuckAt) return result;
        token.cancelled = true;
        return new Promise((resolve, reject) => (endCall = () => reject("cancelled — Retry resumes the download")));
      };
      const backend = {
        async uploadBegin() {
          return stuck("begin", { uploadId: "up-1" });
        },
        async uploadChunk(id, seq) {
          return stuck(`chunk:${seq}`, { received: null });
        },
        async uploadPipeline() {
          return stuck("pipeline", { uploaded: 1 });
        },
        async cancelChat() {
          signals += 1;
          if (signals === 2) endCall();
        },
      };
      const deps = {
        backend,
        pipelined: c.pipelined,
        now: () => t,
        sleep: async () => {},
        every: (fn) => {
          tick = fn;
          return () => (tick = null);
        },
      };
      const done = uploadImageChunked({ bytes: new Uint8Array(c.size), mimeType: "text/plain", name: "a.txt" }, null, token, deps);
      for (let i = 0; i < 1000 && !tick; i += 1) await new Promise((r) => setImmediate(r));
      tick();
      await new Promise((r) => setImmediate(r));
      assert.equal(signals, 1, `${c.stuckAt}: raised at once`);
      t += CANCEL_AGAIN_MS - 1;
      tick();
      assert.equal(signals, 1, `${c.stuckAt}: not raised twice within the gap`);
      t += 1;
      tick();
      await assert.rejects(done, (e) => e.message === "__cancelled__" && e.left === c.left && e.total === c.size, c.stuckAt);
      assert.equal(signals, 2, c.stuckAt);
      assert.equal(tick, null, `${c.stuckAt}: nothing raised after the call ended`);
    }
  });

  test("pipelined progress: missing or odd payloads count as 0; a core failure keeps its text", async () => {
    const backend = fakeBackend({
      pipeline: async (chunks, onProgress) => {
        onProgress(undefined);
        onProgress(600000);
        throw "request rejected: chunk too large";
      },
    });
    const r = run(600000, { pipelined: true, backend });
    await assert.rejects(r.done, (e) => e instanceof Error && e.message === "request rejected: chunk too large");
    const sends = r.progress.filter((p) => p.phase === "send").slice(1);
    assert.deepEqual(sends.map((p) => [p.sent, p.chunkIndex, p.pct]), [[0, 0, 0], [600000, 2, 1]]);
    assert.ok(sends[1].kbps > 0);
  });

  test("pipelined progress counts the chunks that have left before any acknowledgement, and never goes back", async () => {
    const total = 3 * PIPE_CHUNK + 10;
    const backend = fakeBackend({
      pipeline: async (chunks, onProgress, onLeft) => {
        onLeft(1);
        onLeft(4);
        onProgress(PIPE_CHUNK);  // the first acknowledgement comes after every chunk left
        onLeft(2);
        onProgress(total);
        return { uploaded: chunks.length };
      },
    });
    const r = run(total, { pipelined: true, backend });
    await r.done;
    const sends = r.progress.filter((p) => p.phase === "send").slice(1);
    assert.deepEqual(sends.map((p) => [p.sent, p.chunkIndex, p.pct]),
      [[PIPE_CHUNK, 1, PIPE_CHUNK / total], [total, 4, 1], [total, 4, 1], [total, 4, 1], [total, 4, 1]]);
  });

  test("a file whose metadata could not be removed is refused before anything is sent", async () => {
    const file = { bytes: new Uint8Array(3), mimeType: "image/png", name: "p.png", metaState: { ok: false, label: "image metadata could NOT be removed" } };
    await assert.rejects(uploadAttachment(file), { message: META_REFUSED });
  });
});
