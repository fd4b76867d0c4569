// Incremental rendering of an answer that arrives in slices: blocks that can no longer change are
// rendered once; each slice renders only the open block. Pure.
import { mdHtml } from "../markdown.js";

// The renderer drops these private-use markers before it reads lines; so does the scan.
const MARKERS = /[\uE000\uE001]/g;
const isFence = (line) => line.trimStart().startsWith("```");
// After a blank line outside a code fence, or a closing fence, the renderer holds no open block.
const isBlank = (line) => line.trimStart() === "";

export function createStreamRenderer() {
  let open = ""; // the text after the last closed block
  let scanned = 0; // offset in `open` of the first line not yet looked at
  let inCode = false;
  let fresh = ""; // closed markup not yet taken by the view

  function push(slice) {
    open += String(slice ?? "").replace(MARKERS, "");
    let cut = 0;
    for (;;) {
      const nl = open.indexOf("\n", scanned);
      if (nl === -1) break;
      const line = open.slice(scanned, nl);
      scanned = nl + 1;
      if (inCode) {
        if (isFence(line)) {
          inCode = false;
          cut = scanned;
        }
      } else if (isFence(line)) {
        inCode = true;
      } else if (isBlank(line)) {
        cut = scanned;
      }
    }
    if (cut > 0) {
      fresh += mdHtml(open.slice(0, cut));
      open = open.slice(cut);
      scanned -= cut;
    }
  }

  return {
    push,
    // Closed markup new since the last call.
    takeClosed() {
      const out = fresh;
      fresh = "";
      return out;
    },
    // The open block with the tail (the cursor) at its end.
    openHtml: (tail = "") => mdHtml(open, tail),
  };
}
