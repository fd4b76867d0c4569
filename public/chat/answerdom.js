// Writes a streamed answer into its body element from the stream renderer's events: finished
// markup and finished lines are appended once; on each slice only the unfinished part is replaced.

// Lines of a growing code block per chunk. Past the first chunk, each further one is a block of its
// own (a division holding a code element), so a new line lays out its chunk and not the whole
// block; it looks the same as one code element holding every line.
export const CHUNK_LINES = 32;

// How the open block takes more chunks, or null when its lines all go into one element.
function chunker(levels) {
  const [inner, outer] = levels;
  if (inner.tagName === "CODE" && outer?.tagName === "PRE")
    return {
      // A block drops the line feed at its end, so a chunk that ends in an empty line gets one more.
      next(el, lastHtml) {
        if (lastHtml === "" || lastHtml === "\n") el.insertAdjacentText("beforeend", "\n");
        // The first chunk is the block's own code element; it moves into a chunk of its own.
        if (el.parentNode === outer) {
          outer.insertAdjacentHTML("afterbegin", `<div class="mdcl"></div>`);
          outer.firstElementChild.append(el);
        }
        outer.insertAdjacentHTML("beforeend", `<div class="mdcl"><code></code></div>`);
        return outer.lastElementChild.firstElementChild;
      },
      // A chunk begins on a line of its own: the line feed before it is the chunk's edge.
      first: (html) => (html.startsWith("\n") ? html.slice(1) : html),
    };
  return null;
}

export function createAnswerWriter(body) {
  body.innerHTML = `<div class="mdseg"></div><div class="mdseg"></div>`;
  const done = body.firstElementChild;
  const tailSeg = body.lastElementChild;
  let levels = null; // the open block's elements, innermost first
  let chunks = null; // the open code block's chunker
  let lines = 0; // lines in the open block's last chunk
  let lastLine = ""; // the markup of its last line
  let marks = []; // [element, child count before the unfinished part]

  const insertAt = (el, html) => {
    if (!html) return;
    marks.push([el, el.childNodes.length]);
    el.insertAdjacentHTML("beforeend", html);
  };
  const addLine = (html) => {
    if (chunks && lines === CHUNK_LINES) {
      levels[0] = chunks.next(levels[0], lastLine);
      lines = 0;
      html = chunks.first(html);
    }
    lines++;
    lastLine = html;
    levels[0].insertAdjacentHTML("beforeend", html);
  };

  return {
    // Still writing into this body element (a redraw of the row replaces it).
    live: (el) => el === body && done.parentNode === body && tailSeg.parentNode === body,
    apply(events, { at, after, last }) {
      for (const [el, n] of marks) while (el.childNodes.length > n) el.lastChild.remove();
      marks = [];
      for (const e of events) {
        if (e.op === "html") done.insertAdjacentHTML("beforeend", e.html);
        else if (e.op === "line") addLine(e.html);
        else if (e.op === "open") {
          done.insertAdjacentHTML("beforeend", e.head + e.closes.join(""));
          levels = [done.lastElementChild];
          while (levels.length < e.closes.length) levels.unshift(levels[0].lastElementChild);
          chunks = chunker(levels);
          lines = 0;
        } else levels = chunks = null;
      }
      if (levels) at.forEach((html, i) => insertAt(levels[i], html));
      else if (last && done.lastElementChild) insertAt(done.lastElementChild, last);
      tailSeg.innerHTML = after;
    },
  };
}
