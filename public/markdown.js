// The strict Markdown renderer for answers. Every character is escaped before a rule adds
// markup; only http(s) addresses become links, opened through the page's openLink handler.
// Line-based and tolerant of an unfinished text, so it can run on every slice of a stream.
import { esc, escAttr, safeHttpUrl } from "./helpers.js";

// Placeholder markers: inline code and finished links are parked as MARK n MARK.
const CODE = "\uE000";
const LINK = "\uE001";
const MARKERS = /[\uE000\uE001]/g;
const ADDRESS_STOP = /[\s)\uE000\uE001]/;
const TRAILING = /[)\].,;:!?'"]+$/;

// Escaped text back to the raw address.
const unescape = (s) => s.replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&amp;/g, "&");

function linkHtml(address, labelHtml) {
  return (
    `<a class="alink" href="${escAttr(address)}" data-click="openLink" data-click-pass="href" data-prevent>` +
    `${labelHtml}</a>`
  );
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
    const address = unescape(s.slice(from, stopAt));
    if (safeHttpUrl(address) === "#") continue;
    out += s.slice(done, open) + park(linkHtml(address, s.slice(open + 1, j)));
    done = stopAt + 1;
    j = stopAt;
  }
  return out + s.slice(done);
}

// Bare addresses in escaped text: up to white space, an escaped "<" or ">", or a placeholder;
// trailing punctuation stays outside the link.
const BARE = /https?:\/\/(?:(?!&lt;|&gt;)[^\s\uE000\uE001])+/g;
function bareLinks(s, park) {
  return s.replace(BARE, (run) => {
    const raw = unescape(run);
    const tail = (TRAILING.exec(raw) || [""])[0];
    const address = raw.slice(0, raw.length - tail.length);
    if (!/^https?:\/\/./.test(address) || safeHttpUrl(address) === "#") return run;
    return park(linkHtml(address, esc(address))) + esc(tail);
  });
}

// One line of inline content as markup.
export function mdInline(text) {
  const codes = [];
  const links = [];
  let s = esc(String(text ?? "").replace(MARKERS, ""));
  s = s.replace(/`([^`\n]+)`/g, (_, code) => `${CODE}${codes.push(`<code class="mdi">${code}</code>`) - 1}${CODE}`);
  const park = (html) => `${LINK}${links.push(html) - 1}${LINK}`;
  s = bareLinks(markdownLinks(s, park), park);
  s = s
    .replace(/\*\*([^*]+)\*\*/g, "<strong>$1</strong>")
    .replace(/(^|[^*\p{L}\p{N}_])\*([^*\n]+)\*(?!\*)/gu, "$1<em>$2</em>")
    .replace(/~~([^~\n]+)~~/g, "<del>$1</del>");
  return s
    .replace(/\uE001(\d+)\uE001/g, (_, i) => links[Number(i)])
    .replace(/\uE000(\d+)\uE000/g, (_, i) => codes[Number(i)]);
}

const FENCE = /^\s*```/;
const BLANK = /^\s*$/;
const HEADING = /^(#{1,6})\s+(.*)$/s;
const RULE = /^\s*([*_-])(?:\s*\1){2,}\s*$/;
const QUOTE = /^\s*> ?(.*)$/s;
const ORDERED = /^\s*\d+[.)]\s+(.*)$/s;
const UNORDERED = /^\s*[*+-]\s+(.*)$/s;
const SEPARATOR = /^:?-{2,}:?$/;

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
const lines = (list) => list.map(mdInline).join("<br>");

function tableHtml(rows) {
  const sep = rows.length >= 2 ? cells(rows[1]) : [];
  if (!sep.length || !sep.every((c) => SEPARATOR.test(c))) return `<p class="mdp">${lines(rows)}</p>`;
  const align = sep.map((c) => (c.startsWith(":") && c.endsWith(":") ? ' class="ac"' : c.endsWith(":") ? ' class="ar"' : ""));
  const row = (line, tag) =>
    `<tr>${cells(line).map((c, i) => `<${tag}${align[i] || ""}>${mdInline(c)}</${tag}>`).join("")}</tr>`;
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
    if (table.length) out += tableHtml(table);
    table = [];
  };
  const closePara = () => {
    if (para.length) out += `<p class="mdp">${lines(para)}</p>`;
    para = [];
  };
  const closeList = () => {
    if (list) {
      const tag = list.ordered ? "ol" : "ul";
      out += `<${tag} class="mdl">${list.items.map((i) => `<li>${mdInline(i)}</li>`).join("")}</${tag}>`;
    }
    list = null;
  };
  const closeQuote = () => {
    if (quote.length) out += `<blockquote class="mdq">${lines(quote)}</blockquote>`;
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
    if (code) {
      if (FENCE.test(line)) writeCode();
      else code.push(line);
      continue;
    }
    if (FENCE.test(line)) {
      flush();
      code = [];
      continue;
    }
    if (BLANK.test(line)) {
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
    let m;
    if ((m = HEADING.exec(line))) {
      flush();
      out += `<div class="mdh h${m[1].length}">${mdInline(m[2].trim())}</div>`;
    } else if (RULE.test(line)) {
      flush();
      out += `<hr class="mdhr">`;
    } else if ((m = QUOTE.exec(line))) {
      closePara();
      closeList();
      quote.push(m[1]);
    } else if ((m = ORDERED.exec(line)) || UNORDERED.test(line)) {
      const ordered = Boolean(m);
      const item = m ? m[1] : UNORDERED.exec(line)[1];
      closePara();
      closeQuote();
      if (list && list.ordered !== ordered) closeList();
      if (!list) list = { ordered, items: [] };
      list.items.push(item);
    } else {
      closeList();
      closeQuote();
      para.push(line);
    }
  }
  if (code) writeCode();
  flush();

  if (!tail) return out;
  const end = /<\/(?:p|li|div|blockquote)>\s*$/.exec(out);
  return end ? out.slice(0, end.index) + tail + out.slice(end.index) : out + tail;
}
