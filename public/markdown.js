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

// Inline code: text without backticks and line breaks between two backticks.
function parkCode(s, codes) {
  let out = "";
  let done = 0; // s before this index is in out
  let lineEnd = -1; // the first line break at or after p, or s.length
  for (let p = s.indexOf("`"), q; p !== -1 && (q = s.indexOf("`", p + 1)) !== -1; ) {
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

// The same for a line without placeholder markers. Each pass runs only when its delimiter
// occurs: a long answer has many short lines, and every regex call costs.
function inline(line) {
  const codes = [];
  const links = [];
  let s = /[&<>]/.test(line) ? esc(line) : line;
  if (s.includes("`")) s = parkCode(s, codes);
  const park = (html) => `${LINK}${links.push(html) - 1}${LINK}`;
  if (s.includes("](")) s = markdownLinks(s, park);
  if (s.includes("http")) s = bareLinks(s, park);
  if (s.includes("*")) {
    s = s
      .replace(/\*\*([^*]+)\*\*/g, "<strong>$1</strong>")
      .replace(/(^|[^*\p{L}\p{N}_])\*([^*\n]+)\*(?!\*)/gu, "$1<em>$2</em>");
  }
  if (s.includes("~~")) s = s.replace(/~~([^~\n]+)~~/g, "<del>$1</del>");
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

// Three or more of one of "*", "-" and "_", with only white space between and after them.
function isRule(rest) {
  const c = rest[0];
  if (c !== "*" && c !== "-" && c !== "_") return false;
  let count = 0;
  for (let i = 0; i < rest.length; i++) {
    if (rest[i] === c) count++;
    else if (!isSpace(rest[i])) return false;
  }
  return count >= 3;
}

// Where a list item's marker ends (digits and "." or ")", or one of "*", "+", "-"), when white
// space follows it; else -1.
function itemMarkerEnd(rest) {
  let i = 0;
  while (rest[i] >= "0" && rest[i] <= "9") i++;
  if (i > 0) i = rest[i] === "." || rest[i] === ")" ? i + 1 : -1;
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

function tableHtml(rows) {
  const sep = rows.length >= 2 ? cells(rows[1]) : [];
  if (!sep.length || !sep.every((c) => SEPARATOR.test(c))) return `<p class="mdp">${lines(rows)}</p>`;
  const align = sep.map((c) => (c.startsWith(":") && c.endsWith(":") ? ' class="ac"' : c.endsWith(":") ? ' class="ar"' : ""));
  const row = (line, tag) =>
    `<tr>${cells(line).map((c, i) => `<${tag}${align[i] || ""}>${inline(c)}</${tag}>`).join("")}</tr>`;
  const body = rows.slice(2).map((l) => row(l, "td")).join("");
  return (
    `<div class="mdtwrap"><table class="mdt"><thead>${row(rows[0], "th")}</thead>` +
    `${body ? `<tbody>${body}</tbody>` : ""}</table></div>`
  );
}

// A whole answer as markup; tail (trusted markup, the cursor) goes at the end of the text.
export function mdHtml(text, tail = "") {
  let out = "";
  let para = [];
  let list = null; // {ordered, items}
  let quote = [];
  let table = [];
  let code = null; // collected lines while inside a fence

  const closeTable = () => {
    if (!table.length) return;
    out += tableHtml(table);
    table = [];
  };
  const closePara = () => {
    if (!para.length) return;
    out += `<p class="mdp">${lines(para)}</p>`;
    para = [];
  };
  const closeList = () => {
    if (list) {
      const tag = list.ordered ? "ol" : "ul";
      out += `<${tag} class="mdl">${list.items.map((i) => `<li>${inline(i)}</li>`).join("")}</${tag}>`;
    }
    list = null;
  };
  const closeQuote = () => {
    if (!quote.length) return;
    out += `<blockquote class="mdq">${lines(quote)}</blockquote>`;
    quote = [];
  };
  const flush = () => {
    closeTable();
    closePara();
    closeList();
    closeQuote();
  };
  const writeCode = () => {
    out += `<pre class="mdcode"><code>${esc(code.join("\n"))}</code></pre>`;
    code = null;
  };

  for (const line of String(text ?? "").replace(MARKERS, "").split("\n")) {
    const rest = line.trimStart();
    const fence = rest.startsWith("```");
    if (code) {
      if (fence) writeCode();
      else code.push(line);
      continue;
    }
    if (fence) {
      flush();
      code = [];
      continue;
    }
    if (rest === "") {
      flush();
      continue;
    }
    if (isTableLine(line)) {
      closePara();
      closeList();
      closeQuote();
      table.push(line);
      continue;
    }
    closeTable();
    let level, marker;
    if ((level = headingLevel(line))) {
      flush();
      out += `<div class="mdh h${level}">${inline(line.slice(level).trim())}</div>`;
    } else if (isRule(rest)) {
      flush();
      out += `<hr class="mdhr">`;
    } else if (rest[0] === ">") {
      closePara();
      closeList();
      quote.push(rest.slice(rest[1] === " " ? 2 : 1));
    } else if ((marker = itemMarkerEnd(rest)) !== -1) {
      const ordered = rest[0] >= "0" && rest[0] <= "9";
      closePara();
      closeQuote();
      if (list && list.ordered !== ordered) closeList();
      if (!list) list = { ordered, items: [] };
      list.items.push(rest.slice(marker).trimStart());
    } else {
      closeList();
      closeQuote();
      para.push(line);
    }
  }
  if (code) writeCode();
  flush();

  if (!tail) return out;
  const body = out.trimEnd();
  const close = ["</p>", "</li>", "</div>", "</blockquote>"].find((t) => body.endsWith(t));
  const at = close ? body.length - close.length : out.length;
  return out.slice(0, at) + tail + out.slice(at);
}
