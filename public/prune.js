// History pruning before a request leaves the device, and its default options.
// Cheap lexical rules only: filler trimming, white-space tidying and a topic-overlap test.

export const PRUNE_DEFAULTS = Object.freeze({
  topicShift: true,
  whitespace: true,
  requestTrim: true,
  handover: true,
  ctxPairs: 4,
});

const STOPWORDS = new Set(
  ("the a an and or but of to in on at for with is are was were be been being do does did this that these those " +
    "it its i you he she we they them my your our their me us him her what which who whom whose when where why how " +
    "not no yes can could would should will shall have has had off out up down over under again then than so as if " +
    "about into der die das ein eine einen und oder aber von zu im am für mit ist sind war waren sein ich du er sie " +
    "es wir ihr dies diese jener welche wer wann wo warum wie nicht kein haben hat hatte werden wird man auch noch " +
    "nur schon sehr mehr als wenn dann dass den dem")
    .split(" ")
);

// Term characters: a to z, digits and U+00E0 to U+00FF.
const isTermCode = (c) => (c >= 97 && c <= 122) || (c >= 48 && c <= 57) || (c >= 0xe0 && c <= 0xff);

export function terms(text) {
  const s = String(text ?? "").toLowerCase();
  const out = new Set();
  for (let i = 0; i < s.length; ) {
    let j = i;
    while (isTermCode(s.charCodeAt(j))) j++;
    if (j - i >= 3) {
      const t = s.slice(i, j);
      if (!STOPWORDS.has(t)) out.add(t);
    }
    i = j + 1;
  }
  return out;
}

export function jaccard(a, b) {
  const A = a instanceof Set ? a : new Set(a ?? []);
  const B = b instanceof Set ? b : new Set(b ?? []);
  if (A.size === 0 || B.size === 0) return 0;
  let common = 0;
  for (const t of A) if (B.has(t)) common++;
  return common / (A.size + B.size - common);
}

// A lone space is already what a run becomes, so only longer runs and tabs or no-break spaces
// are replaced. A line keeps its leading indentation, and fenced code blocks stay as typed.
const RUNS = / [ \t\u00a0]+|[\t\u00a0][ \t\u00a0]*/g;
const FENCE = /^ {0,3}(`{3,}|~{3,})/;

function tidyLine(line) {
  const indent = /^[ \t\u00a0]*/.exec(line)[0];
  const rest = line.slice(indent.length).replace(RUNS, " ").replace(/ +$/, "");
  return rest === "" ? "" : indent + rest;
}

export function normalizeWhitespace(text) {
  const out = [];
  let fence = null;
  let blank = false;
  for (const line of String(text ?? "").split("\n")) {
    if (fence) {
      out.push(line);
      const m = FENCE.exec(line);
      if (m && m[1][0] === fence[0] && m[1].length >= fence.length && line.slice(m[0].length).trim() === "") fence = null;
      continue;
    }
    const m = FENCE.exec(line);
    if (m) {
      fence = m[1];
      blank = false;
      out.push(line);
      continue;
    }
    const t = tidyLine(line);
    if (t === "" && blank) continue;
    blank = t === "";
    out.push(t);
  }
  return out.join("\n").trim();
}

const LEADING = new RegExp(
  "^\\s*(?:" +
    [
      "please",
      "kindly",
      "pls",
      "could\\s+you(?:\\s+please)?",
      "would\\s+you(?:\\s+(?:kindly|please))?",
      "can\\s+you(?:\\s+please)?",
      "(?:i'm|im|i\\s+am|i\\s+wam)\\s+wondering\\s+if\\s+you\\s+(?:could|can)",
      "i\\s+was\\s+wondering\\s+if\\s+you\\s+(?:could|can)",
      "(?:i'd|i\\s+would)\\s+like(?:\\s+you)?\\s+to",
      "i\\s+want\\s+you\\s+to",
      "if\\s+you\\s+(?:don't|dont)\\s+mind[, ]*",
      "bitte",
      "könntest\\s+du(?:\\s+bitte)?",
      "kannst\\s+du(?:\\s+bitte)?",
      "würdest\\s+du(?:\\s+bitte)?",
      "ich\\s+möchte(?:,?\\s+dass\\s+du)?",
      "ich\\s+hätte\\s+gerne",
    ].join("|") +
    ")\\b[,:]?\\s*",
  "i"
);

// A trailing phrase must start a word, so "Gedanke" keeps its "danke". It is looked for at the
// end of the text once its closing white space, full stops and exclamation marks are set aside:
// matched against the whole text with those runs, a regex backtracks quadratically over them.
const TRAILING = new RegExp(
  "(?<![A-Za-z0-9_])(?:" +
    [
      "please",
      "thanks?(?:\\s+(?:a\\s+lot|in\\s+advance))?",
      "thank\\s+you",
      "thx",
      "danke(?:\\s+(?:im\\s+voraus|dir|sehr))?",
      "vielen\\s+dank",
    ].join("|") +
    ")$",
  "i"
);
const isSpace = (c) => /\s/.test(c);

// Cuts the trailing phrase together with the white space and commas before it.
function cutTrailing(s) {
  let end = s.length;
  while (end > 0 && isSpace(s[end - 1])) end--;
  while (end > 0 && (s[end - 1] === "." || s[end - 1] === "!")) end--;
  while (end > 0 && isSpace(s[end - 1])) end--;
  const m = TRAILING.exec(end === s.length ? s : s.slice(0, end));
  if (!m) return s;
  end = m.index;
  while (end > 0 && (s[end - 1] === "," || isSpace(s[end - 1]))) end--;
  return s.slice(0, end);
}

export function trimRequest(text) {
  const raw = String(text ?? "");
  const out = cutTrailing(raw.replace(LEADING, "")).trim();
  return out === "" ? raw.trim() : out;
}

// Every request sends the earlier turns again: their tidied text and their terms are kept by text,
// up to a budget of characters, so a long conversation is not read in full on each Send.
const MEMO_CHARS = 8_000_000;
function memo(fn) {
  let known = new Map();
  let chars = 0;
  return (text) => {
    let v = known.get(text);
    if (v === undefined) {
      v = fn(text);
      chars += text.length;
      if (chars > MEMO_CHARS) {
        known = new Map();
        chars = text.length;
      }
      known.set(text, v);
    }
    return v;
  };
}
const tidied = memo(normalizeWhitespace);
const termsOf = memo(terms);

const asText = (v) => (v === undefined || v === null ? "" : String(v));
const copyWithText = (m) => ({ ...m, content: asText(m?.content) });
const count = (v) => {
  const n = Math.floor(Number(v));
  return Number.isFinite(n) || n === Infinity ? n : 0;
};

// Units of the earlier turns: a user message directly followed by its answer, or a lone message.
function units(prior) {
  const out = [];
  for (let i = 0; i < prior.length; i++) {
    if (prior[i].role === "user" && prior[i + 1]?.role === "assistant") {
      out.push({ idx: [i, i + 1], pair: true });
      i++;
    } else {
      out.push({ idx: [i], pair: false });
    }
  }
  return out;
}

const lastPairs = (us, n) => (n > 0 ? us.filter((u) => u.pair).slice(-n) : []);

export function pruneMessages(messages, options = PRUNE_DEFAULTS, tuning = {}) {
  const opts = options ?? PRUNE_DEFAULTS;
  const tune = tuning ?? {};
  const keepRecent = count(tune.keepRecentPairs ?? 1);
  const floor = count(tune.minRecentPairs ?? opts.ctxPairs ?? 0);
  const threshold = typeof tune.threshold === "number" ? tune.threshold : 0.08;

  if (!Array.isArray(messages) || messages.length === 0) return [];
  const msgs = messages.map(copyWithText);
  const last = msgs[msgs.length - 1];
  if (opts.requestTrim && last.role === "user") last.content = trimRequest(last.content);
  if (opts.whitespace) for (const m of msgs) m.content = tidied(m.content);
  if (!opts.topicShift || msgs.length === 1) return msgs;

  const prompt = msgs[msgs.length - 1];
  const prior = msgs.slice(0, -1).filter((m) => m.content.trim() !== "");
  const us = units(prior);
  const want = terms(prompt.content);

  const kept = new Set();
  for (const u of us) {
    const text = u.idx.map((i) => prior[i].content).join(" ");
    if (jaccard(termsOf(text), want) >= threshold) u.idx.forEach((i) => kept.add(i));
  }
  const relatedHasAnswer = [...kept].some((i) => prior[i].role === "assistant");
  if (!relatedHasAnswer) for (const u of lastPairs(us, keepRecent)) u.idx.forEach((i) => kept.add(i));
  for (const u of lastPairs(us, floor)) u.idx.forEach((i) => kept.add(i));

  return [...prior.filter((_, i) => kept.has(i)), prompt];
}

// Lossless tidy for an export: never drops a message.
export function pruneForHandover(messages, options = PRUNE_DEFAULTS) {
  if (!Array.isArray(messages)) return [];
  const opts = options ?? PRUNE_DEFAULTS;
  if (!opts.handover) return messages.map((m) => ({ ...m }));
  return messages.map((m) => {
    const c = copyWithText(m);
    if (opts.whitespace) c.content = normalizeWhitespace(c.content);
    if (opts.requestTrim && c.role === "user") c.content = trimRequest(c.content);
    return c;
  });
}
