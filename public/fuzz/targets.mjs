// Fuzz targets for the page's readers of outside input: answers (Markdown renderer), texts the
// privacy guard scans, handover files and attached PDF files. check(input) throws (or rejects)
// when a property breaks; run(input) is what is timed on long inputs.
import { mdHtml, mdInline } from "../markdown.js";
import { createStreamRenderer, streamMarkup, wholeTextViews, PIECE_AT } from "../chat/stream.js";
import { scanText } from "../guard.js";
import { Handover } from "../handover.js";
import { esc } from "../helpers.js";
import { linkify } from "../chat/linkify.js";
import { pdfSeeds, checkPdfClean, readPdfParts, PDF_TOKENS } from "./pdfmeta.target.mjs";

function fail(what, detail = "") {
  throw new Error(detail ? `${what}: ${detail}` : what);
}

// Every tag the renderer may write; anything else in its output came from the answer.
const OWN_TAG = new RegExp(
  "^<(?:" +
    "/?(?:p|ul|ol|li|blockquote|strong|em|del|code|pre|table|thead|tbody|tr|th|td|div)|br|hr class=\"mdhr\"|" +
    '(?:p|ul|ol|blockquote|code|pre|table|th|td|div) class="[a-z0-9 ]+"|' +
    'a class="alink" href="[^"<>]*" data-click="openLink" data-click-pass="href" data-prevent|/a|' +
    'span class="fuzz-cursor"|/span' +
    ")>$"
);
const CURSOR = '<span class="fuzz-cursor">';
const ENTITIES = { "&amp;": "&", "&lt;": "<", "&gt;": ">", "&quot;": '"', "&#39;": "'", "&#96;": "`" };
const decode = (s) => s.replace(/&(?:amp|lt|gt|quot|#39|#96);/g, (e) => ENTITIES[e]);

// markers: whether the renderer parks text behind the placeholder markers (and so must strip them).
function checkMarkup(html, input, markers = true) {
  if (typeof html !== "string") fail("not a string");
  for (const [tag] of html.matchAll(/<[^>]*>?/g)) if (!OWN_TAG.test(tag)) fail("foreign tag", tag.slice(0, 120));
  if (/[<>]/.test(html.replace(/<[^>]*>/g, ""))) fail("a raw angle bracket outside a tag");
  if (/<script/i.test(html)) fail("a script element");
  if (/<[^>]*\son[a-z]+\s*=/i.test(html)) fail("an event-handler attribute");
  for (const [, href] of html.matchAll(/ href="([^"]*)"/g)) {
    if (!/^https?:\/\//.test(decode(href))) fail("a link that is not http(s)", href.slice(0, 120));
  }
  if (markers && /[\uE000\uE001]/.test(html)) fail("a placeholder left in the markup");
  if (html.includes("undefined") && !input.includes("undefined")) fail("undefined in the markup");
}

function checkMarkdown(input) {
  checkMarkup(mdInline(input), input);
  checkMarkup(mdHtml(input), input);
  const withTail = mdHtml(input, `${CURSOR}</span>`);
  checkMarkup(withTail, input);
  if (withTail.split(CURSOR).length !== 2) fail("the tail is not in the markup exactly once");
  // Streamed in slices, halfway and at the end the view shows the text's markup so far. A long line
  // that opens with "|" is streamed as a table line: once it has ended without its "|", the view
  // may differ until the answer is drawn whole, and is only checked for safety.
  const step = 1 + (input.length % 13);
  const r = createStreamRenderer();
  const events = [];
  const half = Math.ceil(input.length / step / 2) * step;
  const settled = (text) => !text.split("\n").slice(0, -1).some((l) => l.length >= PIECE_AT && l.trimStart().startsWith("|"));
  const check = (text, what) => {
    const html = streamMarkup(events, r.partial(`${CURSOR}</span>`));
    checkMarkup(html, input);
    if (settled(text) && !wholeTextViews(text, `${CURSOR}</span>`).includes(html)) fail(what, JSON.stringify(text).slice(0, 120));
  };
  for (let i = 0; i < input.length; i += step) {
    r.push(input.slice(i, i + step));
    events.push(...r.take());
    if (i + step === half) check(input.slice(0, half), "streamed markup differs halfway");
  }
  check(input, "streamed markup differs");
}

const TYPES = ["card", "mrz", "doc", "iban", "email", "ssn", "ip", "phone", "apikey", "privkey", "password", "hexsecret", "mnemonic", "address"];

function checkFindings(found) {
  if (!Array.isArray(found)) fail("findings are not a list");
  let last = -1;
  for (const f of found) {
    const at = TYPES.indexOf(f?.type);
    if (at === -1 || typeof f.label !== "string" || f.label === "") fail("a malformed finding", JSON.stringify(f));
    if (at <= last) fail("findings out of order or repeated", JSON.stringify(found));
    last = at;
  }
  return found.map((f) => f.type);
}

function checkGuard(input) {
  const plain = checkFindings(scanText(input));
  const ocr = checkFindings(scanText(input, { ocr: true }));
  // OCR mode only relaxes rules and adds the document ones.
  for (const t of plain) if (!ocr.includes(t)) fail(`${t} found in the default mode only`);
}

function checkHandover(input) {
  const got = Handover.parse(input);
  if (Object.getPrototypeOf(got) !== Object.prototype) fail("the result is not a plain object");
  for (const k of ["title", "model", "created"]) {
    if (k in got && typeof got[k] !== "string") fail(`${k} is not text`);
  }
  if (!Array.isArray(got.messages)) fail("no message list");
  for (const m of got.messages) {
    if (m.role !== "you" && m.role !== "ai") fail("a message with a foreign role", JSON.stringify(m.role));
    if (typeof m.text !== "string" || m.text === "" || m.text !== m.text.trim()) fail("a message text that is empty or untrimmed");
  }
  // What was read is written and read back the same, but for carriage returns before a line
  // feed (reading drops one of them each time), unless a text holds a line that is itself a
  // header line (one indented in the file, say): the format cannot hold such a text.
  if (got.messages.some((m) => /^## (?:user|assistant)\s*$/m.test(m.text.replace(/\r+\n/g, "\n")))) return;
  const again = Handover.parse(Handover.serialize({ ...got, messages: got.messages }));
  const lines = (list) => JSON.stringify(list.map((m) => [m.role, m.text.replace(/\r+\n/g, "\n")]));
  if (lines(again.messages) !== lines(got.messages)) fail("messages change when written and read back");
  if (again.title !== got.title) fail("the title changes when written and read back", JSON.stringify(got.title));
}

// Question and error texts: the links are the page's own markup, and the text reads as it came.
function checkLinkify(input) {
  // The linkifier parks nothing: a marker in the text is plain text and stays, as the check below asks.
  const html = linkify(esc(input));
  checkMarkup(html, input, false);
  if (decode(html.replace(/<[^>]*>/g, "")) !== input) fail("the text changed around its links");
}

// Pieces the mutator inserts: the delimiters and prefixes each reader looks for.
export const TARGETS = {
  markdown: {
    check: checkMarkdown,
    run: (s) => mdHtml(s, "|"),
    tokens: ["**", "*", "_", "~~", "~", "`", "```", "[", "]", "](", "(", ")", "](https://", "http://", "https://x.org/", "<script>", "</script>", "<img src=x onerror=alert(1)>", "javascript:", "&amp;", "&lt;", "&", "<", ">", '"', "'", "# ", "###### ", "> ", "- ", "* ", "+ ", "1. ", "2) ", "---", "|", "| a |", "|---|:-:|", "\n", "\n\n", "\r\n", " ", "\t", "\uE000", "\uE001", "\uE0000\uE000", "\u00a0", "\u2028", "é", "😀", ".", ",", "!", "?", ":"],
  },
  guard: {
    check: checkGuard,
    run: (s) => {
      scanText(s);
      scanText(s, { ocr: true });
    },
    tokens: ["0", "1", "4", "9", "12", "123", "1234", "4111 1111 1111 1111", "123-45-6789", "192.168.0.1", "255.", "DE89 3704 0044 0532 0130 00", "DE89", "GB82", "@", "a@b.org", ".", "-", "_", "%", "+", "+49 ", "(030) ", "(12) ", " ", "\n", "\t", "\u00a0", "sk-", "AKIA", "ghp_", "xoxb-", "AIza", "-----BEGIN ", "PRIVATE KEY-----", "password: ", "pass", "token=", "api key:", "abandon ", "zoo ", "ab".repeat(32), "12 Baker Street", "1 ", "st. ", "straße", "<<<", "<", "passport", "credit card", "gültig bis", "ß", "İ", "\u212A"],
  },
  linkify: {
    check: checkLinkify,
    run: (s) => linkify(esc(s)),
    tokens: ["http://", "https://", "https://x.org/", "HTTPS://", "javascript:", "<", ">", "&", "&amp;", "&gt;", "&lt;", "&quot;", '"', "'", ")", "(", ".", ",", ";", ":", "!", "?", "]", " ", "\n", "\t", "é", "😀"],
  },
  handover: {
    check: checkHandover,
    run: (s) => Handover.parse(s),
    tokens: ["---\n", "---", "\n---\n", "## user\n", "## assistant\n", "## user", "##  user", "### user\n", "schema: corvelline/handover@1\n", "title: ", "model: ", "created: ", "__proto__: x\n", "constructor: x\n", ":", '"', '\\"', "\\u0041", "\\n", "\\", "\r\n", "\r", "\n", "\n\n", " ", "\t", "\u2028", "\ufeff", "é", "😀", "\ud800"],
  },
  pdfmeta: {
    binary: true,
    check: checkPdfClean,
    run: readPdfParts,
    seeds: pdfSeeds,
    tokens: PDF_TOKENS,
  },
};
