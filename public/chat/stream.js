// Incremental rendering of an answer that arrives in slices. Every complete line is read once and
// its markup handed on as it is known (a list item, a table row, a code line); on each slice only
// the unfinished last line is rendered again, in the state the complete lines left. A long
// unfinished line is handed on in pieces too, cut where no inline markup spans the cut. Pure.
import { createBlockReader, markupSink, withTail, tailGoesInside, mdHtml } from "../markdown.js";

// The renderer drops these private-use markers before it reads lines.
const MARKERS = /[\uE000\uE001]/g;

// Characters of an unfinished line past which a piece of it is handed on; past FORCE_AT one is
// handed on even when markup might span the cut (the finished answer is drawn from its whole text).
export const PIECE_AT = 2048;
const FORCE_AT = 16 * PIECE_AT;
// How far back from the end a cut is looked for.
const CUT_WINDOW = 256;

const isSpace = (c) => /\s/.test(c);
const isWord = (c) => /[\p{L}\p{N}]/u.test(c);
const isLowSurrogate = (c) => c >= "\uDC00" && c <= "\uDFFF";

// How many cuts are tried, one per word, from the end back.
const CUT_TRIES = 8;

// Characters of a table's separator line, which make no inline markup.
const isInert = (c) => c === "|" || c === "-" || c === ":";

// The last place before end, near the end of text, before white space, between two letters or
// digits (not after one that may begin "http"), or between two of a separator's characters;
// else 0.
function cutPoint(text, end) {
  for (let k = end - 1; k > 0 && k >= text.length - CUT_WINDOW; k--) {
    const a = text[k - 1];
    const c = text[k];
    if (isSpace(c) || (isWord(a) && isWord(c) && !"hHtTpPsS".includes(a)) || (isInert(a) && isInert(c))) return k;
  }
  return 0;
}

export function createStreamRenderer() {
  let rest = ""; // the unfinished last line, or the part of it not handed on yet
  let begun = false; // pieces of the unfinished line have been handed on
  let blank = true; // the unfinished line holds only white space so far (outside code a long one is not read again)
  let tried = 0; // the length of rest when a piece was last tried
  let events = []; // not yet taken
  let opens = []; // the closing tags of each open element group (a block, an item, a row, a cell), outermost first
  let lastInside = false; // the tail would go inside the last finished block
  let insideBefore = false; // and in the one before the open block
  const reader = createBlockReader({
    html: (html) => {
      lastInside = tailGoesInside(html);
      events.push({ op: "html", html });
    },
    open: (head, c) => {
      if (!opens.length) insideBefore = lastInside;
      opens.push(c);
      events.push({ op: "open", head, closes: c });
    },
    line: (html) => events.push({ op: "line", html }),
    close: () => {
      const c = opens.pop();
      if (!opens.length) lastInside = tailGoesInside(c.at(-1));
      events.push({ op: "close" });
    },
    drop: () => {
      opens = [];
      lastInside = insideBefore;
      events.push({ op: "drop" });
    },
  });

  // Hands on a piece of a long unfinished line; tried again only after another PIECE_AT characters.
  function handOn() {
    if (rest.length < tried + PIECE_AT) return;
    tried = rest.length;
    if (!begun) {
      const from = reader.begin(rest, blank);
      if (from === -1) return;
      begun = true;
      rest = rest.slice(from);
    }
    // Markup may span a cut (inside a link, say): an earlier word is tried. Past FORCE_AT, a "["
    // that no "](" has followed no longer holds the line back, and every cut near the end is tried.
    for (const labels of rest.length < FORCE_AT ? [false] : [false, true]) {
      for (let k = rest.length, n = 0; n < (labels ? CUT_WINDOW : CUT_TRIES) && (k = cutPoint(rest, k)); n++) {
        if (reader.piece(rest.slice(0, k), { spaceNext: isSpace(rest[k]), labels })) return cut(k);
        while (k > 0 && isWord(rest[k - 1])) k--;
      }
    }
    if (rest.length < FORCE_AT) return;
    const k = cutPoint(rest, rest.length) || rest.length - (isLowSurrogate(rest[rest.length - 1]) ? 2 : 1);
    reader.piece(rest.slice(0, k), { spaceNext: isSpace(rest[k]), force: true });
    cut(k);
  }
  function cut(k) {
    rest = rest.slice(k);
    tried = 0;
  }

  function push(slice) {
    const add = String(slice ?? "").replace(MARKERS, "");
    let nl = add.indexOf("\n");
    if (nl === -1) {
      rest += add;
      blank &&= !/\S/.test(add);
      handOn();
      return;
    }
    reader.line(rest + add.slice(0, nl));
    begun = false;
    tried = 0;
    for (let from = nl + 1; ; from = nl + 1) {
      nl = add.indexOf("\n", from);
      if (nl === -1) {
        rest = add.slice(from);
        blank = !/\S/.test(rest);
        handOn();
        return;
      }
      reader.line(add.slice(from, nl));
    }
  }

  // The unfinished line as the end of the text: `at` goes at the end of each element of the open
  // block (innermost first, the elements opened inside it included), `after` after it, `last` at
  // the end of the last finished block; `drop` hides the open block. The tail lands where the
  // whole text would put it.
  function partial(tail = "") {
    const closes = [...opens].reverse().flat();
    const depth = closes.length;
    const at = new Array(depth).fill("");
    const after = markupSink();
    let level = 0; // the element of the open block the probe writes into; depth once it closed
    let group = opens.length; // the open groups the probe has not closed
    let drop = false;
    const inner = []; // the closing tags of groups the probe opened inside the open block
    const probe = reader.fork({
      html: (html) => (level < depth ? (at[level] += html) : after.html(html)),
      open: (head, c) => (level < depth ? ((at[level] += head), inner.push(c)) : after.open(head, c)),
      line: (html) => (level < depth ? (at[level] += html) : after.line(html)),
      close: () => {
        if (level >= depth) after.close();
        else if (inner.length) at[level] += inner.pop().join("");
        else level += opens[--group].length;
      },
      drop: () => {
        drop = true;
        level = depth;
      },
    });
    probe.end(rest, blank);
    const parts = { at, after: after.out, last: "", drop };
    if (after.out) parts.after = withTail(after.out, tail);
    else if (depth && tailGoesInside(closes[depth - 1])) at[depth - 1] += tail;
    else if (!depth && lastInside) parts.last = tail;
    else parts.after = tail;
    return parts;
  }

  return {
    push,
    // Block events since the last call: {op: "html", html} finished markup; {op: "open", head,
    // closes} a block whose lines follow, or inside an open one an element whose parts follow (a
    // list item, a table row or cell of a long line); {op: "line", html} inside the innermost;
    // {op: "close"} it ended; {op: "drop"} the open block is taken back, markup and all.
    take() {
      const out = events;
      events = [];
      return out;
    },
    partial,
  };
}

// The markup the events and the unfinished part stand for, as one string (tests, benchmark).
export function streamMarkup(events, { at, after, last, drop }) {
  let out = "";
  const open = []; // [closing tags, where the group's markup begins]
  for (const e of events) {
    if (e.op === "html" || e.op === "line") out += e.html;
    else if (e.op === "open") {
      open.push([e.closes, out.length]);
      out += e.head;
    } else if (e.op === "close") out += open.pop()[0].join("");
    else out = out.slice(0, open.splice(0)[0][1]);
  }
  if (drop && open.length) out = out.slice(0, open[0][1]);
  else if (open.length) {
    const closes = [...open].reverse().flatMap(([c]) => c);
    out += closes.map((c, i) => at[i] + c).join("");
  } else out = withTail(out, last);
  return out + after;
}

// What the view may show for the text so far (tests, fuzz): the whole text's markup, or, while the
// last line opens with "|" and has not ended with it yet, the markup of that line once its "|"
// has arrived (a long table line is handed on as one).
export function wholeTextViews(text, tail) {
  const views = [mdHtml(text, tail)];
  const lastLine = text.slice(text.lastIndexOf("\n") + 1).replace(MARKERS, "").trim();
  if (lastLine.startsWith("|") && !(lastLine.length > 1 && lastLine.endsWith("|")))
  {
    // Read as a paragraph, the line shows without the " |" added to it.
    const html = mdHtml(`${text} |`, tail);
    const at = html.lastIndexOf(` |${tail}`);
    const rest = html.slice(at + 2);
    views.push(at !== -1 && /^(?:<\/[a-z]+>)*$/.test(rest.slice(tail.length)) ? html.slice(0, at) + rest : html);
  }
  return views;
}
