// Writes a streamed answer into its body element from the stream renderer's events: finished
// markup and finished lines are appended once; on each slice only the unfinished part is replaced.
export function createAnswerWriter(body) {
  body.innerHTML = `<div class="mdseg"></div><div class="mdseg"></div>`;
  const done = body.firstElementChild;
  const tailSeg = body.lastElementChild;
  let levels = null; // the open block's elements, innermost first
  let marks = []; // [element, child count before the unfinished part]

  const insertAt = (el, html) => {
    if (!html) return;
    marks.push([el, el.childNodes.length]);
    el.insertAdjacentHTML("beforeend", html);
  };

  return {
    // Still writing into this body element (a redraw of the row replaces it).
    live: (el) => el === body && done.parentNode === body && tailSeg.parentNode === body,
    apply(events, { at, after, last }) {
      for (const [el, n] of marks) while (el.childNodes.length > n) el.lastChild.remove();
      marks = [];
      for (const e of events) {
        if (e.op === "html") done.insertAdjacentHTML("beforeend", e.html);
        else if (e.op === "line") levels[0].insertAdjacentHTML("beforeend", e.html);
        else if (e.op === "open") {
          done.insertAdjacentHTML("beforeend", e.head + e.closes.join(""));
          levels = [done.lastElementChild];
          while (levels.length < e.closes.length) levels.unshift(levels[0].lastElementChild);
        } else levels = null;
      }
      if (levels) at.forEach((html, i) => insertAt(levels[i], html));
      else if (last && done.lastElementChild) insertAt(done.lastElementChild, last);
      tailSeg.innerHTML = after;
    },
  };
}
