// The strict Markdown renderer for answers. Every character is escaped before a rule adds
// markup; only http(s) addresses become links, opened through the page's openLink handler.
// Line-based and tolerant of an unfinished text, so it can run on every slice of a stream.
import { esc, safeHttpUrl } from "./helpers.js";

// Placeholder markers: inline code and finished links are parked as MARK n MARK.
const CODE = "\uE000";
const LINK = "\uE001";
const MARKERS = /[\uE000\uE001]/g;
const ADDRESS_STOP = /[\s)\uE000\uE001]/;

// Escaped text back to the raw address.
const unescape = (s) => s.replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&amp;/g, "&");
// Escaped text made fit for a quoted attribute: quotes and backticks escaped as well.
const QUOTES = { '"': "&quot;", "'": "&#39;", "`": "&#96;" };
const quoted = (html) => html.replace(/["'`]/g, (c) => QUOTES[c]);

// A link to an address given as escaped text.
function linkHtml(addressHtml, labelHtml) {
  return (
    `<a class="alink" href="${quoted(addressHtml)}" data-click="openLink" data-click-pass="href" data-prevent>` +
    `${labelHtml}</a>`
  );
}

// Every placeholder of one kind back to its markup.
function unpark(s, mark, parked) {
  if (!parked.length) return s;
  const parts = s.split(mark);
  for (let i = 1; i < parts.length; i += 2) parts[i] = parked[Number(parts[i])];
  return parts.join("");
}

// Inline code: text without backticks and line breaks between two backticks. ends.open is set
// when a backtick is left without its closing one.
function parkCode(s, codes, ends) {
  let out = "";
  let done = 0; // s before this index is in out
  let lineEnd = -1; // the first line break at or after p, or s.length
  let p = s.indexOf("`");
  for (let q; p !== -1 && (q = s.indexOf("`", p + 1)) !== -1; ) {
    if (lineEnd < p) {
      lineEnd = s.indexOf("\n", p);
      if (lineEnd === -1) lineEnd = s.length;
    }
    if (q === p + 1 || lineEnd < q) {
      p = q;
      continue;
    }
    out += `${s.slice(done, p)}${CODE}${codes.push(`<code class="mdi">${s.slice(p + 1, q)}</code>`) - 1}${CODE}`;
    done = q + 1;
    p = s.indexOf("`", done);
  }
  if (ends && p !== -1) ends.open = true;
  return out + s.slice(done);
}

// "[label](address)" in escaped text. A scan rather than a regex: a "no ]" label makes a regex
// backtrack quadratically over long runs of "[", which a hostile answer could send.
function markdownLinks(s, park) {
  let out = "";
  let done = 0; // s before this index is in out
  let prevClose = -1;
  let stopFrom = -1;
  let stopAt = -1; // cached first address stop at or after stopFrom
  for (let j = s.indexOf("]"); j !== -1; prevClose = j, j = s.indexOf("]", j + 1)) {
    // The label opens at the first "[" after the last "]", line break or link before j.
    const floor = Math.max(done, prevClose + 1);
    let open = -1;
    for (let k = j - 1; k >= floor && s[k] !== "\n"; k--) if (s[k] === "[") open = k;
    if (open === -1 || open === j - 1 || s[j + 1] !== "(") continue;
    const from = j + 2;
    const scheme = s.startsWith("https://", from) ? 8 : s.startsWith("http://", from) ? 7 : 0;
    if (!scheme) continue;
    if (!(stopFrom !== -1 && stopFrom <= from && stopAt >= from)) {
      stopFrom = from;
      stopAt = from;
      while (stopAt < s.length && !ADDRESS_STOP.test(s[stopAt])) stopAt++;
    }
    if (s[stopAt] !== ")" || stopAt === from + scheme) continue;
    const address = s.slice(from, stopAt);
    if (safeHttpUrl(unescape(address)) === "#") continue;
    out += s.slice(done, open) + park(linkHtml(address, s.slice(open + 1, j)));
    done = stopAt + 1;
    j = stopAt;
  }
  return out + s.slice(done);
}

// Bare addresses in escaped text: up to white space, an escaped "<" or ">", or a placeholder;
// trailing punctuation stays outside the link. Escaping leaves that punctuation as it is, but
// the ";" that ends an escaped "&" belongs to the address.
const BARE = /https?:\/\/(?:(?!&lt;|&gt;)[^\s\uE000\uE001])+/g;
const TRAILING = ")].,;:!?'\"";
function bareLinks(s, park) {
  let out = "";
  let done = 0;
  BARE.lastIndex = 0;
  for (let m; (m = BARE.exec(s)); ) {
    const run = m[0];
    let cut = run.length;
    while (cut > 0 && TRAILING.includes(run[cut - 1]) && !(run[cut - 1] === ";" && run.endsWith("&amp;", cut))) cut--;
    if (cut <= (run.startsWith("https://") ? 8 : 7)) continue;
    const address = run.slice(0, cut);
    out += s.slice(done, m.index) + park(linkHtml(address, address)) + run.slice(cut);
    done = BARE.lastIndex;
  }
  return out + s.slice(done);
}

// One line of inline content as markup.
export function mdInline(text) {
  return inline(String(text ?? "").replace(MARKERS, ""));
}

// Checks whether a construct of a pass's output may still close in text that follows it, which
// begins with white space (spaceNext) or with a letter or digit after a letter or digit. On the
// output, a delimiter the pass has settled is not looked at again. They err towards open.

// A label whose "]" may follow.
const labelOpen = (s) => s.indexOf("[", Math.max(s.lastIndexOf("]"), s.lastIndexOf(LINK)) + 1) !== -1;
// The last run without white space holds an address, or its start, that may go on (white space
// ends every address; a Markdown link's address is such a run too).
const ADDRESS_RUN_END = /[\s\uE000\uE001]/;
function addressOpen(s) {
  let i = s.length;
  while (i > 0 && !ADDRESS_RUN_END.test(s[i - 1])) i--;
  const run = s.slice(i);
  return run.includes("http") || /h(?:t(?:t(?:ps?)?)?)?$/.test(run);
}
// A pair of c whose closing pair may follow: none of c after it.
function pairOpen(s, c) {
  const i = s.lastIndexOf(c + c);
  return i !== -1 && s.indexOf(c, i + 2) === -1;
}
// A last "*" that may open an italic.
function italicOpen(s) {
  const i = s.lastIndexOf("*");
  return i !== -1 && (i === 0 || !/[*\p{L}\p{N}_]/u.test(s[i - 1]));
}

// The same for a line without placeholder markers. Each pass runs only when its delimiter
// occurs: a long answer has many short lines, and every regex call costs. With ends, ends.open
// tells whether the markup could change once more text follows (by the checks above), ends.label
// whether a link label is still open.
function inline(line, ends = null) {
  const codes = [];
  const links = [];
  let s = /[&<>]/.test(line) ? esc(line) : line;
  if (s.includes("`")) s = parkCode(s, codes, ends);
  const park = (html) => `${LINK}${links.push(html) - 1}${LINK}`;
  if (s.includes("](")) s = markdownLinks(s, park);
  if (ends) {
    ends.label = labelOpen(s);
    ends.open ||= !ends.spaceNext && addressOpen(s);
  }
  if (s.includes("http")) s = bareLinks(s, park);
  if (s.includes("*")) {
    s = s.replace(/\*\*([^*]+)\*\*/g, "<strong>$1</strong>");
    if (ends && !ends.open) ends.open = pairOpen(s, "*");
    s = s.replace(/(^|[^*\p{L}\p{N}_])\*([^*\n]+)\*(?!\*)/gu, "$1<em>$2</em>");
    if (ends && !ends.open) ends.open = italicOpen(s);
  }
  if (s.includes("~~")) {
    s = s.replace(/~~([^~\n]+)~~/g, "<del>$1</del>");
    if (ends && !ends.open) ends.open = pairOpen(s, "~");
  }
  return unpark(unpark(s, LINK, links), CODE, codes);
}

const SEPARATOR = /^:?-{2,}:?$/;
const isSpace = (c) => c !== undefined && /\s/.test(c);

// Block rules read only a line's first characters, so a long line is looked at once.
// rest is the line without its leading white space.

// One to six "#" at the very start, then white space: the level, else 0.
function headingLevel(line) {
  let level = 0;
  while (line[level] === "#") level++;
  return level <= 6 && isSpace(line[level]) ? level : 0;
}

// Only one of "*", "-" and "_" and white space so far: more of the line may make it a rule.
const mayBeRule = (rest) => "*-_".includes(rest[0]) && ruleCount(rest[0], rest) !== -1;

// Three or more of one of "*", "-" and "_", with only white space between and after them.
const isRule = (rest) => "*-_".includes(rest[0]) && ruleCount(rest[0], rest) >= 3;

// How many of c text holds when it holds nothing else but white space, else -1.
function ruleCount(c, text) {
  let count = 0;
  for (let i = 0; i < text.length; i++) {
    if (text[i] === c) count++;
    else if (!isSpace(text[i])) return -1;
  }
  return count;
}

// Where a list item's marker ends (one to nine digits and "." or ")", or one of "*", "+", "-"),
// when white space follows it; else -1.
function itemMarkerEnd(rest) {
  let i = 0;
  while (i < 10 && rest[i] >= "0" && rest[i] <= "9") i++;
  if (i > 9) i = -1;
  else if (i > 0) i = rest[i] === "." || rest[i] === ")" ? i + 1 : -1;
  else i = rest[0] === "*" || rest[0] === "+" || rest[0] === "-" ? 1 : -1;
  return i !== -1 && isSpace(rest[i]) ? i : -1;
}

const isTableLine = (line) => {
  const t = line.trim();
  return t.length >= 2 && t.startsWith("|") && t.endsWith("|");
};
const cells = (line) =>
  line
    .trim()
    .slice(1, -1)
    .split("|")
    .map((c) => c.trim());
const lines = (list) => list.map((l) => inline(l)).join("<br>");

// Separator cells to column alignments, or null when the line is no separator.
function alignments(line) {
  const sep = cells(line);
  if (!sep.every((c) => SEPARATOR.test(c))) return null;
  return sep.map((c) => (c.startsWith(":") && c.endsWith(":") ? ' class="ac"' : c.endsWith(":") ? ' class="ar"' : ""));
}
const tableRow = (line, tag, align) =>
  `<tr>${cells(line).map((c, i) => `<${tag}${align[i] || ""}>${inline(c)}</${tag}>`).join("")}</tr>`;
const TABLE_HEAD = (line, align) => `<div class="mdtwrap"><table class="mdt"><thead>${tableRow(line, "th", align)}</thead>`;
const TABLE_CLOSES = ["</tbody>", "</table>", "</div>"];
const PARA = `<p class="mdp">`;
const RULE = `<hr class="mdhr">`;
// A fence may be indented (inside a list item, say) by fewer white space characters than this;
// a line indented further is text, so a long line of white space in code is settled as code.
const FENCE_INDENT = 256;
// Only pipes, colons, dashes and white space so far: more of the line may make it a separator.
const mayBeSeparator = (rest) => /^[|:\-\s]*$/.test(rest);

// A would-be separator line read a part at a time (text of pipes, colons, dashes and white space
// only): s.pipes counts its "|", s.bad is set once a cell between two of them is no separator
// cell, s.align holds the alignments of its first s.cols cells. The cell after the last "|" so
// far: a leading colon (lead), up to two dashes counted, a trailing colon (tail), white space
// after its content (shut), and cellBad once it can no longer be a separator cell.
function readSeparator(s, text) {
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "|") {
      if (s.pipes && (s.cellBad || s.dashes < 2)) s.bad = true;
      else if (s.pipes && s.align.length < s.cols) s.align.push(s.tail ? (s.lead ? ' class="ac"' : ' class="ar"') : "");
      s.pipes++;
      s.lead = s.tail = s.shut = s.cellBad = false;
      s.dashes = 0;
    } else if (isSpace(c)) s.shut ||= s.lead || s.dashes > 0;
    else if (s.shut || s.tail) s.cellBad = true;
    else if (c === "-") s.dashes = Math.min(s.dashes + 1, 2);
    else if (s.dashes) s.tail = true;
    else if (s.lead) s.cellBad = true;
    else s.lead = true;
  }
}

// A trimmed content (a heading's, a table cell's) arriving in parts: white space before it is
// dropped (lead: it has not begun), white space at the end of a part is held (space) until more
// content follows. The part to write and the white space held after it (white space alone is
// only added to it: a long run is not read again).
function trimmedPart(m, text) {
  if (!/\S/.test(text)) return ["", m.lead ? "" : m.space + text];
  const body = m.lead ? text.trimStart() : m.space + text;
  const t = body.trimEnd();
  return [t, body.slice(t.length)];
}

// The block rules, one line at a time. At most one block is open; its markup goes to the sink as
// it is known: html(finished markup), open(head, closes) for a block whose lines follow,
// line(markup inside the open block), close() when it ends. closes are the closing tags of the
// open block's nested elements, innermost first. A table waits for its separator and its first
// body row before it opens, so only its first two lines are ever held back.
// A long line still arriving may be handed on in pieces: begin(line so far) opens its block,
// piece(text) writes a part of its content, and line(rest) ends it. mid is that line's state.
// Inside the open block, a list item, a table row and its cells open (nested) while their line
// arrives. A line that opens with "|" is read as a table line (its end decides that in the whole
// text): a table's first line is shown as the paragraph it is on its own, and drop() takes it
// back when a separator follows.
export function createBlockReader(sink, from = null) {
  const b = from
    ? { ...from, rows: from.rows.slice(), mid: from.mid && { ...from.mid } }
    : { kind: null, n: 0, ordered: false, rows: [], align: null, head: null, shown: false, mid: null };
  // rest: the line without its leading white space, lead characters of it.
  const fence = (rest, lead) => lead < FENCE_INDENT && rest.startsWith("```");

  const close = () => {
    const { kind } = b;
    if (kind === "table" && b.rows.length) {
      // Held back: one line (or shown as a paragraph), or a table without a body row.
      if (b.shown) sink.close();
      else sink.html(b.rows.length === 2 ? `${b.head}</table></div>` : `${PARA}${lines(b.rows)}</p>`);
    } else if (kind) sink.close();
    b.kind = null;
    b.rows = [];
    b.align = null;
    b.head = null;
    b.shown = false;
  };
  const start = (kind, head, closes) => {
    if (b.kind !== kind) {
      close();
      b.kind = kind;
      b.n = 0;
      if (head) sink.open(head, closes);
    }
  };
  const joined = (kind, head, closes, text) => {
    start(kind, head, closes);
    sink.line(`${b.n++ ? "<br>" : ""}${inline(text)}`);
  };
  const openList = (ordered) => {
    if (b.kind === "list" && b.ordered !== ordered) close();
    if (b.kind !== "list") {
      close();
      b.kind = "list";
      b.ordered = ordered;
      sink.open(`<${ordered ? "ol" : "ul"} class="mdl">`, [ordered ? "</ol>" : "</ul>"]);
    }
  };
  // Pipe lines that make no table: a paragraph of the held line, which the next lines join.
  const asParagraph = () => {
    if (!b.shown) {
      sink.open(PARA, ["</p>"]);
      sink.line(inline(b.rows[0]));
    }
    b.rows = [];
    b.shown = false;
    b.n = 1;
  };
  const openBody = () => {
    sink.open(`${b.head}<tbody>`, TABLE_CLOSES);
    b.rows = [];
    b.head = null;
  };
  const tableLine = (line) => {
    if (b.kind !== "table") {
      close();
      b.kind = "table";
      b.rows = [line];
      return;
    }
    if (b.rows.length === 1) {
      b.align = alignments(line);
      if (b.align) {
        if (b.shown) sink.drop();
        b.shown = false;
        b.rows.push(line);
        b.head = TABLE_HEAD(b.rows[0], b.align);
      } else {
        asParagraph();
        sink.line(`<br>${inline(line)}`);
      }
      return;
    }
    if (b.rows.length === 2) openBody();
    sink.line(b.align ? tableRow(line, "td", b.align) : `<br>${inline(line)}`);
  };

  // A cell of the begun row ends with text (its last part): written whole, or its open element
  // closed.
  const endCell = (m, text) => {
    const [t] = trimmedPart(m, text);
    if (m.lead) sink.line(`<td${b.align[m.col] || ""}>${inline(t)}</td>`);
    else {
      if (t) sink.line(inline(t));
      sink.close();
    }
    m.col++;
    m.lead = true;
    m.space = "";
  };
  // The rest of the line after a table's first line. At the end of the text (last), a line not
  // ended with "|" is read as the table line it may become, so only its new cells are read.
  const endSecond = (m, line, last) => {
    const s = { ...m, align: m.align.slice(), text: m.text + line };
    s.other ||= !mayBeSeparator(line);
    if (!s.other) readSeparator(s, line);
    const t = line.trimEnd();
    if (t) s.piped = t.endsWith("|");
    if (last && !s.piped && !s.other) {
      readSeparator(s, " |");
      s.piped = true;
    }
    const table = s.piped && (s.other || s.pipes >= 2);
    const align = !table || s.other ? null : last ? (s.bad ? null : s.align) : alignments(s.text);
    if (align) {
      // The separator: the paragraph is taken back, the table's head held.
      sink.drop();
      Object.assign(b, { shown: false, align, head: TABLE_HEAD(b.rows[0], align) });
      b.rows.push(s.text);
    } else if (table || last) {
      // Pipe lines of no table: the paragraph they make.
      sink.line(m.pre + inline(line));
      b.rows = [];
      b.shown = false;
    } else {
      // No table line: the first line is a paragraph of its own, and this one begins the next.
      sink.drop();
      b.shown = false;
      close();
      joined("para", PARA, ["</p>"], s.text);
    }
  };
  // The rest of the begun line: its content written, the elements it opened closed. last: the
  // text ends with it.
  const finish = (line, last = false) => {
    const m = b.mid;
    b.mid = null;
    if (m.kind === "code") return sink.line(m.pre + esc(line));
    if (m.kind === "fence") return api.line("```");
    if (m.kind === "second") return endSecond(m, line, last);
    if (m.kind === "rule") {
      const n = ruleCount(m.c, line);
      if (n === -1 || m.count + n < 3) return api.line(m.text + line);
      close();
      return sink.html(RULE);
    }
    if (m.kind === "text" || m.kind === "first") {
      sink.line(m.pre + inline(line));
      // A table's first line, shown as a paragraph, is held as one once it ends with "|".
      const t = line.trimEnd();
      if (m.kind === "first" && (t ? t.endsWith("|") : m.piped)) Object.assign(b, { kind: "table", rows: [m.text + line], shown: true });
      return;
    }
    if (m.kind === "row") {
      const t = line.trimEnd();
      const ended = t.endsWith("|");
      const parts = (ended ? t.slice(0, -1) : line).split("|");
      const last = ended ? null : parts.pop();
      for (const part of parts) endCell(m, part);
      // A row still without its last "|" shows its open cell as the row's last (a row has one).
      if (last !== null && (!m.lead || last.trim() || m.col === 0)) endCell(m, last);
    } else {
      const [t] = m.kind === "heading" ? trimmedPart(m, line) : [m.lead ? line.trimStart() : line];
      if (t) sink.line(inline(t));
      if (m.kind === "heading") b.kind = null;
    }
    sink.close();
  };

  const api = {
    line(line) {
      if (b.mid) return finish(line);
      const rest = line.trimStart();
      const lead = line.length - rest.length;
      if (b.kind === "code") {
        if (fence(rest, lead)) close();
        else sink.line(`${b.n++ ? "\n" : ""}${esc(line)}`);
        return;
      }
      if (fence(rest, lead)) {
        close();
        start("code", `<pre class="mdcode"><code>`, ["</code>", "</pre>"]);
        return;
      }
      if (rest === "") return close();
      if (isTableLine(line)) return tableLine(line);
      if (b.kind === "table") close();
      let level, marker;
      if ((level = headingLevel(line))) {
        close();
        sink.html(`<div class="mdh h${level}">${inline(line.slice(level).trim())}</div>`);
      } else if (isRule(rest)) {
        close();
        sink.html(RULE);
      } else if (rest[0] === ">") {
        joined("quote", `<blockquote class="mdq">`, ["</blockquote>"], rest.slice(rest[1] === " " ? 2 : 1));
      } else if ((marker = itemMarkerEnd(rest)) !== -1) {
        openList(rest[0] >= "0" && rest[0] <= "9");
        sink.line(`<li>${inline(rest.slice(marker).trimStart())}</li>`);
      } else {
        joined("para", PARA, ["</p>"], line);
      }
    },
    // Where the content of a line begins when its start settles its kind, with its block (and
    // the elements it opens inside it) opened; else -1 and nothing is done. A line whose start
    // may still make it a fence, a rule or a list item is not split. blank: the line holds only
    // white space, which settles nothing outside code (and is not read then).
    begin(line, blank = false) {
      if (blank && b.kind !== "code") return -1;
      const rest = line.trimStart();
      const lead = line.length - rest.length;
      // A fence's line is settled by its start; the rest of it is never shown.
      if (fence(rest, lead)) {
        b.mid = { kind: "fence" };
        return line.length;
      }
      if (lead < FENCE_INDENT && rest.length < 3 && "```".startsWith(rest)) return -1;
      if (b.kind === "code") {
        b.mid = { kind: "code", pre: b.n++ ? "\n" : "" };
        return 0;
      }
      let level, marker;
      if (rest[0] === "|") {
        if (b.kind !== "table") {
          close();
          start("para", PARA, ["</p>"]);
          b.n = 1;
          b.mid = { kind: "first", pre: "", text: "", piped: false };
          return 0;
        }
        if (b.rows.length === 1) {
          // The line after a table's first line: the two are shown as the paragraph they make
          // unless this one is a separator, which its end decides. It is read as one while only
          // a separator's characters arrive.
          if (!b.shown) {
            sink.open(PARA, ["</p>"]);
            sink.line(inline(b.rows[0]));
            b.shown = true;
          }
          b.n = 1;
          b.mid = { kind: "second", pre: "<br>", text: "", piped: false, other: false, cols: cells(b.rows[0]).length, pipes: 0, bad: false, align: [] };
          Object.assign(b.mid, { lead: false, tail: false, shut: false, cellBad: false, dashes: 0 });
          return 0;
        }
        if (!b.align) {
          b.mid = { kind: "text", pre: "<br>" };
          return 0;
        }
        if (b.rows.length === 2) openBody();
        sink.open("<tr>", ["</tr>"]);
        b.mid = { kind: "row", col: 0, lead: true, space: "" };
        return lead + 1;
      }
      if ((level = headingLevel(line))) {
        close();
        b.kind = "heading";
        sink.open(`<div class="mdh h${level}">`, ["</div>"]);
        b.mid = { kind: "heading", lead: true, space: "" };
        return level;
      }
      // Three of a rule's characters so far: a rule while no other follows; the line is held.
      // A lone "-" or "*" and white space reads as an item's marker and one space, however much
      // white space follows (it is held so).
      const count = mayBeRule(rest) ? ruleCount(rest[0], rest) : -1;
      if (count >= 3 || (count === 1 && rest[0] !== "_" && isSpace(rest[1]))) {
        b.mid = { kind: "rule", c: rest[0], count, text: count >= 3 ? line : `${rest[0]} ` };
        return line.length;
      }
      // More than nine digits make no list item's marker.
      if (count !== -1 || /^(?:\d{1,9}[.)]?|[*+-])$/.test(rest)) return -1;
      if ((marker = itemMarkerEnd(rest)) !== -1) {
        openList(rest[0] >= "0" && rest[0] <= "9");
        sink.open("<li>", ["</li>"]);
        b.mid = { kind: "item", lead: true };
        return lead + marker;
      }
      if (b.kind === "table") close();
      let from = 0;
      if (rest[0] === ">") {
        if (rest.length < 2) return -1;
        start("quote", `<blockquote class="mdq">`, ["</blockquote>"]);
        from = lead + (rest[1] === " " ? 2 : 1);
      } else start("para", PARA, ["</p>"]);
      b.mid = { kind: "text", pre: b.n++ ? "<br>" : "" };
      return from;
    },
    // Writes text as the next part of the begun line's content, unless text that follows
    // (beginning with white space when spaceNext, else a letter or digit after one) could still
    // change its markup; with labels, an open link label alone does not hold it back, and force
    // writes it all the same. Whether it was written.
    piece(text, { spaceNext = false, labels = false, force = false } = {}) {
      const m = b.mid;
      if (m.kind === "rule") {
        const n = ruleCount(m.c, text);
        if (n === -1) {
          // No rule after all: the line begins as its start reads now, its text so far written.
          b.mid = null;
          const whole = m.text + text;
          api.piece(whole.slice(api.begin(whole)), { spaceNext, force: true });
        } else if (m.count === 1 && !n) {
          // White space after a lone marker is dropped: the line reads the same without it.
        } else {
          m.text += text;
          m.count += n;
        }
        return true;
      }
      if (m.kind === "code") {
        sink.line(m.pre + esc(text));
        m.pre = "";
        return true;
      }
      if (m.kind === "fence") return true;
      // The markup of a content part, or null when text that follows could still change it.
      const part = (t, next) => {
        const ends = { open: false, label: false, spaceNext: next };
        const html = inline(t, ends);
        return (ends.open || (ends.label && !labels)) && !force ? null : html;
      };
      if (m.kind === "text" || m.kind === "first" || m.kind === "second") {
        // A separator's characters make no inline markup; a line that holds another is no separator.
        if (m.kind === "second") m.other ||= !mayBeSeparator(text);
        const html = part(text, spaceNext);
        if (html === null) return false;
        if (m.kind === "second" && !m.other) readSeparator(m, text);
        sink.line(m.pre + html);
        m.pre = "";
        if (m.kind !== "text") {
          // The whole line, and whether it ends with "|" so far (a long line is not read again).
          m.text += text;
          const t = text.trimEnd();
          if (t) m.piped = t.endsWith("|");
        }
        return true;
      }
      if (m.kind === "item") {
        const t = m.lead ? text.trimStart() : text;
        const html = t && part(t, spaceNext);
        if (html === null) return false;
        if (t) sink.line(html);
        m.lead &&= !t;
        return true;
      }
      // A heading or a row: a row's text holds the ends of cells and the start of the next.
      const cellsDone = m.kind === "row" ? text.split("|") : [text];
      const last = cellsDone.pop();
      const open = cellsDone.length ? { lead: true, space: "" } : m;
      const [t, space] = trimmedPart(open, last);
      const html = t && part(t, spaceNext || space !== "");
      if (html === null) return false;
      for (const c of cellsDone) endCell(m, c);
      if (t) {
        if (m.kind === "row" && m.lead) sink.open(`<td${b.align[m.col] || ""}>`, ["</td>"]);
        sink.line(html);
        m.lead = false;
      }
      if (!m.lead) m.space = space;
      return true;
    },
    // The end of the text, after its unfinished last line when one is given (blank: it holds only
    // white space, which outside a code block reads as an empty line): an open code block is
    // written as it is, then every block closes.
    end(last, blank = false) {
      if (last !== undefined && b.mid) finish(last, true);
      else if (last !== undefined) api.line(blank && b.kind !== "code" ? "" : last);
      close();
    },
    // A reader in the same state whose events go to another sink; this one is not touched.
    fork: (other) => createBlockReader(other, b),
  };
  return api;
}

// Where the tail goes in finished markup: before the closing tag of a paragraph, list item,
// division (a heading or a table wrapper) or quote at its end, else after it.
const TAIL_BEFORE = ["</p>", "</li>", "</div>", "</blockquote>"];
export const tailGoesInside = (html) => {
  const body = html.trimEnd();
  return TAIL_BEFORE.some((t) => body.endsWith(t));
};
export function withTail(html, tail) {
  if (!tail) return html;
  const body = html.trimEnd();
  const close = TAIL_BEFORE.find((t) => body.endsWith(t));
  const at = close ? body.length - close.length : html.length;
  return html.slice(0, at) + tail + html.slice(at);
}

// Markup of a run of block events, as one string.
export function markupSink() {
  const open = [];
  const sink = {
    out: "",
    html: (h) => (sink.out += h),
    open: (head, closes) => {
      sink.out += head;
      open.push(closes);
    },
    line: (h) => (sink.out += h),
    close: () => (sink.out += open.pop().join("")),
  };
  return sink;
}

// A whole answer as markup; tail (trusted markup, the cursor) goes at the end of the text.
export function mdHtml(text, tail = "") {
  const sink = markupSink();
  const reader = createBlockReader(sink);
  for (const line of String(text ?? "").replace(MARKERS, "").split("\n")) reader.line(line);
  reader.end();
  return withTail(sink.out, tail);
}
