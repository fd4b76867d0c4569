// Writes a streamed answer into its body element from the stream renderer's events: finished
// markup and finished lines are appended once; on each slice only the unfinished part is replaced.

// Lines of a growing code block, table or paragraph per chunk, and markup of one at most (a long
// line comes in pieces, each counted as a line). Past the first chunk, each further one is a
// block of its own, so a new line lays out its chunk and not the whole block.
export const CHUNK_LINES = 32;
const CHUNK_CHARS = 8192;

// How the open block takes more chunks, or null when its lines all go into one element. `next`
// moves the open block's innermost elements (levels) into a new chunk.
function chunker(levels) {
  const [inner, outer] = levels;
  // A code block: a division holding a code element per chunk, which looks the same as one code
  // element holding every line.
  if (inner.tagName === "CODE" && outer?.tagName === "PRE")
    return {
      // A block drops the line feed at its end, so a chunk that ends in an empty line gets one more.
      next(levels, lastHtml) {
        const el = levels[0];
        if (lastHtml === "" || lastHtml === "\n") el.insertAdjacentText("beforeend", "\n");
        // The first chunk is the block's own code element; it moves into a chunk of its own.
        if (el.parentNode === outer) {
          outer.insertAdjacentHTML("afterbegin", `<div class="mdcl"></div>`);
          outer.firstElementChild.append(el);
        }
        outer.insertAdjacentHTML("beforeend", `<div class="mdcl"><code></code></div>`);
        levels[0] = outer.lastElementChild.firstElementChild;
      },
      // A chunk begins on a line of its own: the line feed before it is the chunk's edge.
      first: (html) => (html.startsWith("\n") ? html.slice(1) : html),
    };
  // A table: the rows of each further chunk go into a table of their own under the first, its
  // columns as wide as the first chunk's (an auto table lays out every row again for each new
  // one). The whole answer, once finished, is drawn as one table again.
  if (inner.tagName === "TBODY" && outer?.tagName === "TABLE" && levels[2]) {
    let cols = "", width = 0;
    return {
      next(levels) {
        const [, table, wrap] = levels;
        if (!cols) {
          const w = (el) => el.getBoundingClientRect().width;
          const widest = [...table.rows].reduce((a, r) => (r.cells.length > a.cells.length ? r : a));
          cols = `<colgroup>${[...widest.cells].map((c) => `<col style="width:${w(c)}px">`).join("")}</colgroup>`;
          width = w(table);
          table.insertAdjacentHTML("afterbegin", cols);
          table.classList.add("mdtfix");
          table.style.width = `${width}px`;
        }
        wrap.insertAdjacentHTML("beforeend", `<table class="mdt mdtfix mdtc" style="width:${width}px">${cols}<tbody></tbody></table>`);
        levels[1] = wrap.lastElementChild;
        levels[0] = levels[1].lastElementChild;
      },
      first: (html) => html,
    };
  }
  // A paragraph or quote: each further chunk is a span laid out as a block, its first line on a
  // line of its own without the break before it. A break at the end of a block makes no line, so
  // a chunk that ends in an empty line gets one more.
  if ((inner.tagName === "P" || inner.tagName === "BLOCKQUOTE") && !outer)
    return {
      next(levels, lastHtml) {
        if (lastHtml === "<br>") levels[0].insertAdjacentHTML("beforeend", `<br class="mdpe">`);
        inner.insertAdjacentHTML("beforeend", `<span class="mdpc"></span>`);
        levels[0] = inner.lastElementChild;
      },
      first: (html) => (html.startsWith("<br>") ? html.slice(4) : html),
    };
  return null;
}

// The element opened by html (its outermost) and those nested in it, n in all, innermost first.
function nestedLevels(el, n) {
  const levels = [el];
  while (levels.length < n) levels.unshift(levels[0].lastElementChild);
  return levels;
}

export function createAnswerWriter(body) {
  body.innerHTML = `<div class="mdseg"></div><div class="mdseg"></div>`;
  const done = body.firstElementChild;
  const tailSeg = body.lastElementChild;
  let block = null; // the open block's outermost element
  let levels = null; // the open block's elements, innermost first (an item, row or cell opened inside it included)
  let groups = []; // how many of them each open adds, the block's first
  let chunks = null; // the open code block's chunker
  let lines = 0; // lines in the open block's last chunk
  let chars = 0; // and their markup's length
  let lastLine = ""; // the markup of its last line
  let undo = []; // what takes the unfinished part back out

  const insertAt = (el, html) => {
    if (!html) return;
    const n = el.childNodes.length;
    undo.push(() => {
      while (el.childNodes.length > n) el.lastChild.remove();
    });
    el.insertAdjacentHTML("beforeend", html);
  };
  // A line of the open block; inside an element opened in it, a part of that element.
  const addLine = (html) => {
    if (groups.length === 1) {
      if (chunks && (lines === CHUNK_LINES || chars >= CHUNK_CHARS)) {
        chunks.next(levels, lastLine);
        lines = chars = 0;
        html = chunks.first(html);
      }
      lines++;
      chars += html.length;
      lastLine = html;
    }
    levels[0].insertAdjacentHTML("beforeend", html);
  };
  const shut = () => {
    block = levels = chunks = null;
    groups = [];
  };

  return {
    // Still writing into this body element (a redraw of the row replaces it).
    live: (el) => el === body && done.parentNode === body && tailSeg.parentNode === body,
    apply(events, { at, after, last, drop }) {
      for (const f of undo.reverse()) f();
      undo = [];
      for (const e of events) {
        if (e.op === "html") done.insertAdjacentHTML("beforeend", e.html);
        else if (e.op === "line") addLine(e.html);
        else if (e.op === "open" && levels) {
          addLine(e.head + e.closes.join(""));
          levels.unshift(...nestedLevels(levels[0].lastElementChild, e.closes.length));
          groups.push(e.closes.length);
        } else if (e.op === "open") {
          done.insertAdjacentHTML("beforeend", e.head + e.closes.join(""));
          block = done.lastElementChild;
          levels = nestedLevels(block, e.closes.length);
          groups = [e.closes.length];
          chunks = chunker(levels);
          lines = chars = 0;
        } else if (e.op === "close" && groups.length > 1) levels.splice(0, groups.pop());
        else if (e.op === "close") shut();
        else {
          block.remove();
          shut();
        }
      }
      if (levels && drop) {
        const hidden = block;
        hidden.hidden = true;
        undo.push(() => (hidden.hidden = false));
      } else if (levels) at.forEach((html, i) => insertAt(levels[i], html));
      else if (last && done.lastElementChild) insertAt(done.lastElementChild, last);
      tailSeg.innerHTML = after;
    },
  };
}
