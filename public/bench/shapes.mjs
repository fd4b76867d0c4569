// Adversarial inputs for the page's text readers: long runs of every delimiter and prefix
// the Markdown renderer, the privacy guard, history pruning and the handover reader look for;
// and for the PDF cleaner's readers of pictures, drawing and stream codings.
// Shared by the benchmark and the test that keeps every reader linear.
import { mdHtml } from "../markdown.js";
import { scanText } from "../guard.js";
import { pruneMessages, pruneForHandover, trimRequest } from "../prune.js";
import { Handover } from "../handover.js";
import { esc } from "../helpers.js";
import { linkify } from "../chat/linkify.js";
import * as PDFLib from "pdf-lib";
import { jp2Metadata, stripJp2 } from "../attachments/jp2meta.js";
import { pngMetadata, stripPng } from "../attachments/pngmeta.js";
import { inlinePictures } from "../attachments/pdfinline.js";
import { ascii85, asciiHex, lzw, runLength, unpredict } from "../attachments/pdfdecode.js";

// unit repeated to exactly size characters, between head and tail.
export function fill(unit, size, head = "", tail = "") {
  const n = Math.max(0, size - head.length - tail.length);
  return head + unit.repeat(Math.ceil(n / unit.length)).slice(0, n) + tail;
}

const CURSOR = '<span class="cursor"></span>';

const render = (s) => mdHtml(s, CURSOR);
const scan = (s) => {
  scanText(s);
  scanText(s, { ocr: true });
};
const prune = (s) => {
  trimRequest(s);
  const msgs = [
    { role: "user", content: s },
    { role: "assistant", content: s },
    { role: "user", content: s },
  ];
  pruneMessages(msgs);
  pruneForHandover(msgs);
};
const handover = (s) => Handover.parse(s);
const links = (s) => linkify(esc(s));

// [rule, name, make(size)]; a string in place of make is a unit repeated to the size.
const MARKDOWN = [
  ["bare address", "address + run of full stops", (n) => fill(".", n, "see http://x.org/a", "b")],
  ["bare address", "address + mixed closing punctuation", (n) => fill(")].,;:!?'\"", n, "http://x", "a")],
  ["bare address", "address + run of ampersands", (n) => fill("&", n, "http://x/", "a.")],
  ["bare address", "scheme repeated", "https://"],
  ["bare address", "scheme cut short repeated", "http:/"],
  ["bare address", "address + angle bracket repeated", "http://a<"],
  ["bare address", "many short addresses", "http://a.b/c. "],
  ["markdown link", "opening brackets", "["],
  ["markdown link", "closing brackets", "]"],
  ["markdown link", "label and opening parenthesis", "[a]("],
  ["markdown link", "link without its closing parenthesis", "[a](http://x"],
  ["markdown link", "address never closed", (n) => fill("x", n, "[a](http://")],
  ["markdown link", "closing bracket and address", "](http://a)"],
  ["markdown link", "long label", (n) => fill("a", n, "[", "](http://x)")],
  ["markdown link", "many links", "[a](http://a) "],
  ["markdown link", "closing parentheses after a link", (n) => fill(")", n, "[a](http://x)")],
  ["markdown link", "nested opening brackets", (n) => fill("[", n, "", "](http://x)")],
  ["inline code", "backticks after a letter", (n) => fill("`", n, "a")],
  ["inline code", "backtick and letter", "`a"],
  ["inline code", "double backtick and letter", "``a"],
  ["inline code", "code never closed", (n) => fill("a", n, "`")],
  ["inline code", "many code spans", "`a` "],
  ["inline code", "backtick lines", "a`\n"],
  ["bold", "asterisk run", (n) => fill("*", n, "a")],
  ["bold", "double asterisk and letter", "**a"],
  ["bold", "bold never closed", (n) => fill("a", n, "**")],
  ["bold", "many bold spans", "**a** "],
  ["italic", "asterisk and letter", "*a"],
  ["italic", "space asterisk letter", " *a"],
  ["italic", "letter asterisk", "a*"],
  ["italic", "many italic spans", "*a* "],
  ["italic", "italic closed by a double asterisk", " *a**"],
  ["strike", "double tilde and letter", "~~a"],
  ["strike", "tilde run", (n) => fill("~", n, "a")],
  ["strike", "strike never closed", (n) => fill("a", n, "~~")],
  ["heading", "hash run", (n) => fill("#", n)],
  ["heading", "heading lines", "# a\n"],
  ["heading", "hashes then white space", (n) => fill(" ", n, "######", "x")],
  ["heading", "heading of hashes", (n) => fill("#", n, "# ")],
  ["rule", "dash and space, then a letter", (n) => fill("- ", n, "", "x")],
  ["rule", "dash run, then a letter", (n) => fill("-", n, "", "x")],
  ["rule", "asterisk and space, then a letter", (n) => fill("* ", n, "", "x")],
  ["rule", "underscore and space, then a letter", (n) => fill("_ ", n, "", "x")],
  ["rule", "dashes far apart, then a letter", (n) => fill("-      ", n, "", "x")],
  ["rule", "rule lines", "---\n"],
  ["quote", "quote lines", "> a\n"],
  ["quote", "quote marker run", (n) => fill(">", n)],
  ["quote", "nested quote markers", "> "],
  ["quote", "empty quote lines", ">\n"],
  ["quote", "white space before a quote", (n) => fill(" ", n, "", "> x")],
  ["list", "unordered lines", "- a\n"],
  ["list", "ordered lines", "1. a\n"],
  ["list", "alternating kinds", "- a\n1. a\n"],
  ["list", "digit run, then a letter", (n) => fill("1", n, "", "x")],
  ["list", "white space before an item", (n) => fill(" ", n, "", "- x")],
  ["list", "item marker, then white space", (n) => fill(" ", n, "-", "x")],
  ["list", "number, then white space", (n) => fill(" ", n, "1.", "x")],
  ["table", "pipe run", "|"],
  ["table", "one-cell rows", "| a |\n"],
  ["table", "valid table", (n) => fill("| 1 | 2 |\n", n, "| a | b |\n|---|:--:|\n")],
  ["table", "wide separator row", (n) => fill("--|", n, "| a |\n|")],
  ["table", "many empty cells", (n) => fill(" |", n, "|")],
  ["table", "dash cell", (n) => fill("-", n, "| a |\n|", "|")],
  ["table", "aligned separator cells", (n) => fill(":--:|", n, "| a |\n|")],
  ["fence", "fence lines", "```\n"],
  ["fence", "backtick run at a line start", (n) => fill("`", n)],
  ["fence", "white space before a fence", (n) => fill(" ", n, "", "```")],
  ["fence", "long open code block", (n) => fill("a <b>\n", n, "```\n")],
  ["paragraph", "short lines", "a\n"],
  ["paragraph", "one long line", "a "],
  ["paragraph", "line feeds", "\n"],
  ["paragraph", "blank lines of spaces", " \n"],
  ["paragraph", "carriage returns", "a\r\n"],
  ["paragraph", "placeholder characters", "\uE000\uE001"],
  ["paragraph", "characters to escape", "&<>\"'"],
  ["tail", "many paragraphs", "a\n\n"],
  ["tail", "paragraph ending in white space", (n) => fill(" ", n, "a")],
];

const GUARD = [
  ["card", "digit run", "1"],
  ["card", "four-digit groups", "1234 "],
  ["card", "hyphenated groups", "1234-"],
  ["card", "invalid card numbers", "4111 1111 1111 1112 "],
  ["card", "short card groups", "1234 1234 12 "],
  ["mrz", "angle bracket run", "<"],
  ["mrz", "angle bracket pairs", "<<a"],
  ["doc", "keyword, then white space", (n) => fill(" ", n, "credit", "x")],
  ["doc", "keyword repeated", "credit "],
  ["doc", "letter run", "a"],
  ["iban", "country and check digits", "DE89"],
  ["iban", "country and check digits, spaced", "DE89 "],
  ["iban", "spaced letters", (n) => fill("A ", n, "DE89 ")],
  ["iban", "invalid IBANs", "DE89 3704 0044 0532 0130 01 "],
  ["iban", "letters and digits", "AA00"],
  ["email", "at sign run", "@"],
  ["email", "local part of symbols", (n) => fill("%+", n, "", "@a.org")],
  ["email", "letter and at sign", "a@"],
  ["email", "dotted local part", (n) => fill("a.", n, "", "@")],
  ["email", "dotted domain", (n) => fill("a.", n, "@")],
  ["email", "hyphen domain", (n) => fill("-", n, "x@")],
  ["email", "domain without top level", "a@a."],
  ["email", "letters around one at sign", (n) => fill("a", n, "", "@" + "a".repeat(n >> 1))],
  ["ssn", "number groups", "123-45-"],
  ["ssn", "three-digit groups", "123-"],
  ["ip", "digit and dot", "1."],
  ["ip", "largest part and dot", "255."],
  ["ip", "three parts", "1.1.1."],
  ["phone", "parenthesised digit groups", "(12) "],
  ["phone", "parenthesised groups, unspaced", "(12)"],
  ["phone", "digit pairs", "12 "],
  ["phone", "country codes", "+1 "],
  ["phone", "plus and digits", "+12"],
  ["phone", "hyphenated pairs", "12-"],
  ["phone", "dotted pairs", "12."],
  ["phone", "groups ending in a letter", (n) => fill("(123) ", n, "", "x")],
  ["phone", "long groups", "12345 "],
  ["apikey", "secret-key prefix", "sk-"],
  ["apikey", "chat-token prefix", "xoxb-"],
  ["apikey", "chat-token prefix, then an underscore", (n) => fill("xoxb-", n, "", "_")],
  ["apikey", "secret-key prefix, then an underscore", (n) => fill("sk-", n, "", "_")],
  ["apikey", "code-host prefix", "ghp_"],
  ["apikey", "access-key prefix", "AKIA"],
  ["apikey", "cloud-key prefix", "AIza"],
  ["apikey", "secret key ending in an underscore", (n) => fill("a", n, "sk-", "_")],
  ["apikey", "chat token ending in an underscore", (n) => fill("a", n, "xoxb-", "_")],
  ["privkey", "header start repeated", "-----BEGIN "],
  ["privkey", "header of letters and spaces", (n) => fill("A ", n, "-----BEGIN ")],
  ["privkey", "hyphen run", "-"],
  ["password", "keyword repeated", "pass "],
  ["password", "keyword, colon, white space", (n) => fill(" ", n, "pass:", "x")],
  ["password", "short secrets", "password: a "],
  ["password", "keyword and equals signs", (n) => fill("=", n, "pass")],
  ["password", "keyword and equals", "token="],
  ["hexsecret", "hex run", "a"],
  ["hexsecret", "63 hex digits repeated", "a".repeat(63) + " "],
  ["mnemonic", "seed words", "abandon "],
  ["mnemonic", "eleven seed words and another", "abandon ".repeat(11) + "zzzz "],
  ["address", "house numbers", "1 "],
  ["address", "number and word", "1 a "],
  ["address", "words after a number", (n) => fill("a ", n, "1 ")],
  ["address", "number, white space, letter", (n) => fill(" ", n, "1", "x")],
  ["address", "three words after a number", "1 a a a "],
  ["address", "long word after a number", (n) => fill("a", n, "1 ")],
  ["address", "street suffixes", "1 st. "],
];

const PRUNE = [
  ["trailing filler", "filler word, spaces, letter", (n) => fill(" ", n, "thanks", "x")],
  ["trailing filler", "filler word, carriage returns, letter", (n) => fill("\r", n, "thanks", "x")],
  ["trailing filler", "filler word, spaced full stops", (n) => fill(" .", n, "thanks", "x")],
  ["trailing filler", "filler word repeated", "thanks "],
  ["trailing filler", "two-word filler, spaces", (n) => fill(" ", n, "thank", "yo")],
  ["trailing filler", "filler and its tail far apart", (n) => fill(" ", n, "thanks a", " lo")],
  ["trailing filler", "full stops and spaces", ". "],
  ["leading filler", "leading white space", (n) => fill(" ", n, "", "x")],
  ["leading filler", "leading phrase, spaces", (n) => fill(" ", n, "could", "x")],
  ["leading filler", "leading phrase, commas", (n) => fill(", ", n, "if you don't mind", "x")],
  ["leading filler", "leading phrase repeated", "please "],
  ["white space", "space run", " "],
  ["white space", "spaces before line feeds", " \n"],
  ["white space", "line feeds", "\n"],
  ["white space", "mixed blanks", "\t \u00a0"],
  ["white space", "fence lines", "```\n"],
  ["white space", "indented lines", "  \t\n"],
  ["white space", "indent without end", (n) => fill(" ", n, "", "x")],
  ["terms", "short words", "abc "],
  ["terms", "one long word", "a"],
];

const LINKIFY = [
  ["address", "address + closing brackets", (n) => fill(">", n, "https://x.org/a")],
  ["address", "address + ampersands", (n) => fill("&", n, "https://x.org/a")],
  ["address", "address + quotes and full stops", (n) => fill("\".", n, "https://x.org/a")],
  ["address", "address + trailing punctuation", (n) => fill(").", n, "https://x.org/a")],
  ["address", "many addresses", "https://x.org/a&b "],
];

const HANDOVER = [
  ["reader", "heading lines", "## user\n"],
  ["reader", "heading, then white space", (n) => fill(" ", n, "## user", "x")],
  ["reader", "front matter lines", (n) => fill("a: b\n", n, "---\n", "---\n")],
  ["reader", "front matter never closed", (n) => fill("a: b\n", n, "---\n")],
  ["reader", "carriage returns", "\r\n"],
  ["reader", "a run of carriage returns before a line end", (n) => fill("\r", n, "## user\nx", "\n")],
  ["reader", "a run of carriage returns, no line end", (n) => fill("\r", n, "## user\n")],
  ["reader", "line feeds after the header", (n) => fill("\n", n, "---\n---")],
  ["reader", "dash lines", "---\n"],
];

const bytes = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0) & 255);
const context = PDFLib.PDFContext.create();
const pictures = (s) => {
  const b = bytes(s);
  stripJp2(b);
  jp2Metadata(b);
  stripPng(b);
  pngMetadata(b);
};
const drawing = (s) => inlinePictures(PDFLib, context, bytes(s));
const codings = (s) => {
  const b = bytes(s);
  const budget = { left: 1 << 30 };
  asciiHex(b);
  ascii85(b);
  runLength(b, budget);
  lzw(b, 1, budget);
  unpredict(b, { Predictor: 15, Columns: 3, Colors: 3, BitsPerComponent: 8 });
};

const PICTURES = [
  ["boxes", "empty boxes", "\0\0\0\x08jP  "],
  ["boxes", "metadata boxes after the signature", (n) => fill("\0\0\0\x08uuid", n, "\0\0\0\x0cjP  \r\n\x87\n")],
  ["codestream", "comment segments", (n) => fill("\xff\x64\0\x04ab", n, "\xff\x4f\xff\x51\0\x04")],
  ["chunks", "text chunks", (n) => fill("\0\0\0\0tEXt\0\0\0\0", n, "\x89PNG\r\n\x1a\n")],
];

const DRAWING = [
  ["inline pictures", "pictures begun, never given data", "BI "],
  ["inline pictures", "empty pictures", "BI ID EI "],
  ["inline pictures", "JPEG pictures without an end", (n) => fill("BI /F /DCT ID \xff\xd8\xff\xe0\0\x04", n)],
  ["inline pictures", "hex pictures never closed", (n) => fill("BI /F /AHx ID 0", n)],
  ["inline pictures", "E without I after the data", (n) => fill(" E", n, "BI ID ")],
  ["tokens", "strings never closed", "("],
  ["tokens", "hex strings never closed", (n) => fill("0", n, "<")],
  ["tokens", "comments", "%BI ID\r"],
];

const CODINGS = [
  ["decoders", "all-zero groups", "z"],
  ["decoders", "repeated runs", "\x81\x00"],
  ["decoders", "digits", "0123456789abcdef"],
  ["decoders", "codes that fill the table", (n) => Array.from({ length: n }, (_, i) => String.fromCharCode((i * 37) & 255)).join("")],
];

function build(module, run, list) {
  return list.map(([rule, name, make]) => ({
    module,
    rule,
    name,
    make: typeof make === "string" ? (n) => fill(make, n) : make,
    run,
  }));
}

export const SHAPES = [
  ...build("markdown", render, MARKDOWN),
  ...build("guard", scan, GUARD),
  ...build("prune", prune, PRUNE),
  ...build("handover", handover, HANDOVER),
  ...build("linkify", links, LINKIFY),
  ...build("picture files", pictures, PICTURES),
  ...build("PDF drawing", drawing, DRAWING),
  ...build("PDF stream codings", codings, CODINGS),
];
