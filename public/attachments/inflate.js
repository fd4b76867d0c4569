// Deflated data inflated piece by piece, so that memory stays bounded and a deflate bomb is
// refused within a byte budget ({left: bytes}) instead of read to its end.
import { concatBytes } from "./bytes.js";

const STEP = 16384;

export class InflateBudgetError extends Error {}

// The inflated pieces of zlib data, fed in steps so that memory stays bounded; stops quietly
// where the data is damaged (as a reader's decoding would), throws when the budget
// ({left: bytes}) runs out.
export async function* inflate(bytes, budget, format = "deflate") {
  const ds = new DecompressionStream(format);
  const writer = ds.writable.getWriter();
  const reader = ds.readable.getReader();
  const feed = (async () => {
    for (let at = 0; at < bytes.length; at += STEP) await writer.write(bytes.slice(at, at + STEP));
    await writer.close();
  })();
  feed.catch(() => {});
  try {
    for (;;) {
      let piece;
      try {
        piece = await reader.read();
      } catch {
        return;
      }
      if (piece.done) return;
      budget.left -= piece.value.length;
      if (budget.left < 0) throw new InflateBudgetError("its streams inflate past the limit");
      yield piece.value;
    }
  } finally {
    reader.cancel().catch(() => {});
  }
}

// All of the inflated data, within the budget.
export async function inflateAll(bytes, budget, format = "deflate") {
  const parts = [];
  for await (const piece of inflate(bytes, budget, format)) parts.push(piece);
  return concatBytes(parts);
}
