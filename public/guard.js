// The privacy guard's text detectors and its default options.
// Fixed rules only; findings are shown to the user and go nowhere else.
import BIP39_WORDS from "./bip39-en.js";

export const GUARD_DEFAULTS = Object.freeze({ enabled: true, scanText: true, scanImages: true });

const BIP39 = new Set(BIP39_WORDS);

const LABELS = {
  card: "a credit-card number",
  cardOcr: "a card number (read from the image)",
  mrz: "an ID document (passport / visa / ID — machine-readable zone)",
  doc: "an ID or payment document (from the image)",
  iban: "an IBAN / bank account",
  email: "an email address",
  ssn: "a social-security / national-ID number",
  ip: "an IP address",
  phone: "a phone number",
  apikey: "an API key / access token",
  privkey: "a private key",
  password: "a password / secret",
  hexsecret: "a 64-char hex secret (possible private key)",
  mnemonic: "a recovery phrase (BIP39 seed words)",
  address: "a postal address",
};

function luhnValid(digits) {
  let sum = 0;
  for (let i = digits.length - 1, second = false; i >= 0; i--, second = !second) {
    let d = digits.charCodeAt(i) - 48;
    if (second) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return sum % 10 === 0;
}

// Character tests by code; past the text's end (NaN) every test is false.
const isDigitCode = (c) => c >= 48 && c <= 57;
const isLetterCode = (c) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
const isAlnumCode = (c) => isDigitCode(c) || isLetterCode(c);
const isWordCode = (c) => isAlnumCode(c) || c === 95;
const isSpaceCode = (c) => c === 32 || (c >= 9 && c <= 13) || (c > 127 && /\s/.test(String.fromCharCode(c)));
const isDigitAt = (t, i) => isDigitCode(t.charCodeAt(i));
const isPhoneSepAt = (t, i) => {
  const c = t.charCodeAt(i);
  return c === 46 || c === 45 || isSpaceCode(c);
};

// The IBAN check on the first length characters of u, a candidate without its spaces and in
// upper case: two letters, two digits and 10 to 30 letters or digits, and with the first four
// characters moved to the end and letters counted as two digits (A = 10 … Z = 35), a
// remainder of 1 by 97.
function ibanValid(u, length) {
  if (length < 14 || length > 34) return false;
  for (let i = 0; i < length; i++) {
    const c = u.charCodeAt(i);
    const letter = c >= 65 && c <= 90;
    if (i < 2 ? !letter : i < 4 ? !isDigitCode(c) : !letter && !isDigitCode(c)) return false;
  }
  let rem = 0;
  for (let k = 0; k < length; k++) {
    const c = u.charCodeAt((k + 4) % length);
    rem = c >= 65 ? (rem * 100 + c - 55) % 97 : (rem * 10 + c - 48) % 97;
  }
  return rem === 1;
}

const digitsOf = (s) => s.replace(/\D/g, "");
// The digits of s, or null when it holds more than most of them.
function digitsUpTo(s, most) {
  let d = "";
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c >= 48 && c <= 57 && (d += s[i]).length > most) return null;
  }
  return d;
}

const CARD_RE = /\b(?:\d{4}[ -]\d{4}[ -]\d{2,6}(?:[ -]\d{1,5})?|\d{13,19})\b/g;
function hasCard(text, ocr) {
  for (const [m] of text.matchAll(CARD_RE)) {
    const d = digitsOf(m);
    if (d.length >= 13 && d.length <= 19 && (ocr || luhnValid(d))) return true;
  }
  return false;
}

const DOC_RE =
  /\b(credit\s*card|kreditkarte|debit|card\s*number|kartennummer|exp(?:iry|ires)|g(?:ü|u)ltig bis|valid thru|cvv|iban|personalausweis|reisepass|passport|passeport|paspoort|visa|schengen|identity card|driver'?s? licen[cs]e|führerschein)\b/i;

// IBAN candidates: the matches of /\b[A-Z]{2}\d{2}(?:[ ]?[A-Z0-9]){10,30}\b/gi, found by hand
// (some regex engines take a long time over the counted group). From a start the characters
// are taken greedily, then given back to the last point that ends a word.
function ibanEnd(t, p) {
  if (isWordCode(t.charCodeAt(p - 1))) return -1;
  if (!isLetterCode(t.charCodeAt(p)) || !isLetterCode(t.charCodeAt(p + 1))) return -1;
  if (!isDigitCode(t.charCodeAt(p + 2)) || !isDigitCode(t.charCodeAt(p + 3))) return -1;
  let e = p + 4;
  let end = -1;
  for (let k = 1; k <= 30; k++) {
    if (t.charCodeAt(e) === 32 && isAlnumCode(t.charCodeAt(e + 1))) e += 2;
    else if (isAlnumCode(t.charCodeAt(e))) e += 1;
    else break;
    if (k >= 10 && !isWordCode(t.charCodeAt(e))) end = e;
  }
  return end;
}

// The pattern runs on into the words that follow an IBAN ("… 0130 00 is mine"), so a failed
// match is also tried cut back at each of its spaces.
function hasIban(text) {
  for (let p = 0; p < text.length; ) {
    const end = ibanEnd(text, p);
    if (end === -1) {
      p++;
      continue;
    }
    const m = text.slice(p, end);
    const u = m.replace(/ /g, "").toUpperCase();
    if (ibanValid(u, u.length)) return true;
    // count: the characters of u before index i of m.
    for (let i = m.length - 1, count = u.length; i > 0; i--) {
      if (m[i] !== " ") count--;
      else if (ibanValid(u, count)) return true;
    }
    p = end;
  }
  return false;
}

// Same as /\b[\w.%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b/ (underscores allowed before the "@"), looked for
// around each "@": the plain pattern takes quadratic time on long runs of dots or hyphens.
const EMAIL_LOCAL = /[\w.%+-]/;
const EMAIL_DOMAIN = /[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b/y;
const isWordChar = (c) => c !== undefined && /\w/.test(c);
function hasEmail(text) {
  for (let at = text.indexOf("@"); at >= 0; at = text.indexOf("@", at + 1)) {
    let start = at;
    while (start > 0 && EMAIL_LOCAL.test(text[start - 1])) start--;
    let boundary = false;
    for (let p = start; p < at && !boundary; p++) boundary = isWordChar(text[p - 1]) !== isWordChar(text[p]);
    if (!boundary) continue;
    EMAIL_DOMAIN.lastIndex = at + 1;
    if (EMAIL_DOMAIN.test(text)) return true;
  }
  return false;
}
const SSN_RE = /\b\d{3}-\d{2}-\d{4}\b/;
const IP_RE = /\b(?:(?:25[0-5]|2[0-4]\d|1?\d?\d)\.){3}(?:25[0-5]|2[0-4]\d|1?\d?\d)\b/;

const CARD_RUN_RE = /(?:\d[ \-\n]?){13,19}/g;
const DATE_RES = [/^\d{4}[./-]\d{1,2}[./-]\d{1,2}$/, /^\d{1,2}[./-]\d{1,2}[./-]\d{2,4}$/];
// The characters a phone match can hold: digits, "(", ")", "+", ".", "-" and white space.
const isPhoneCharAt = (t, i) => {
  const c = t.charCodeAt(i);
  return isDigitCode(c) || c === 40 || c === 41 || c === 43 || c === 46 || c === 45 || isSpaceCode(c);
};
const digitRun = (t, i, most) => {
  let n = 0;
  while (n < most && isDigitAt(t, i + n)) n++;
  return n;
};

// Phone candidates: the matches of
//   /(?:\+\d{1,3}[\s.-]?)?(?:\(?\d{2,4}\)?[\s.-]){2,}\d{2,4}/g
// in the order and extent the regex engine finds them, without its backtracking: run as a
// regex it takes quadratic time on long runs of groups that end without a last group.
// A match lies inside one run of phone characters holding two digits in a row; each such run
// is read on its own.
function phoneMatches(t) {
  const out = [];
  const pairs = /\d\d/g;
  for (let m; (m = pairs.exec(t)); ) {
    let start = m.index;
    let end = m.index + 2;
    while (start > 0 && isPhoneCharAt(t, start - 1)) start--;
    while (end < t.length && isPhoneCharAt(t, end)) end++;
    phoneMatchesIn(t, start, end, out);
    pairs.lastIndex = end;
  }
  return out;
}

// The end of the group "\(?\d{2,4}\)?[\s.-]" that starts at i, or -1: it matches in at most
// one way from a position.
function groupEnd(t, i) {
  const open = t.charCodeAt(i) === 40 ? 1 : 0;
  const digits = digitRun(t, i + open, 5);
  if (digits < 2 || digits > 4) return -1;
  let j = i + open + digits;
  if (t.charCodeAt(j) === 41) j++;
  return isPhoneSepAt(t, j) ? j + 1 : -1;
}

function phoneMatchesIn(t, start, end, out) {
  // The groups chained from each position are counted once, from the run's end backwards:
  // groups[i - start] is how many groups come before the last group that can end a match
  // from i (-1: none can), lastAt[i - start] where that last group starts.
  const groups = new Int32Array(end - start + 1);
  const lastAt = new Int32Array(end - start + 1);
  groups[end - start] = -1;
  lastAt[end - start] = end;
  for (let i = end - 1; i >= start; i--) {
    const e = groupEnd(t, i);
    if (e !== -1 && groups[e - start] !== -1) {
      groups[i - start] = groups[e - start] + 1;
      lastAt[i - start] = lastAt[e - start];
    } else {
      groups[i - start] = isDigitAt(t, i) && isDigitAt(t, i + 1) ? 0 : -1;
      lastAt[i - start] = i;
    }
  }
  // The end of a match of two or more groups and the last group from q, or -1.
  const from = (q) => (groups[q - start] >= 2 ? lastAt[q - start] + digitRun(t, lastAt[q - start], 4) : -1);
  // The end of a match at p, the alternatives tried in the regex's order, or -1.
  const matchAt = (p) => {
    if (t.charCodeAt(p) === 43) {
      for (let d = digitRun(t, p + 1, 3); d >= 1; d--) {
        const a = p + 1 + d;
        const withSep = isPhoneSepAt(t, a) ? from(a + 1) : -1;
        const got = withSep !== -1 ? withSep : from(a);
        if (got !== -1) return got;
      }
    }
    return from(p);
  };
  for (let p = start; p < end; ) {
    const got = matchAt(p);
    if (got === -1) p++;
    else {
      out.push(t.slice(p, got));
      p = got;
    }
  }
}

function hasPhone(text) {
  const masked = text.replace(CARD_RUN_RE, " ");
  for (const m of phoneMatches(masked)) {
    const t = m.trim();
    if (DATE_RES.some((re) => re.test(t))) continue;
    const d = digitsUpTo(t, 15);
    if (d !== null && d.length >= 7 && !luhnValid(d)) return true;
  }
  return false;
}

// Token shapes: a prefix at a word boundary, then a body of its own characters, ending where
// those characters end (a shape of one fixed length ends after that length), with no word
// character after it (a key may end in a hyphen, and a hyphen may follow it).
// Each body is read once: a body already read is not read again from a later prefix inside it.
const TOKEN_SHAPES = [
  { prefix: "sk-", body: /[A-Za-z0-9]/, least: 20, most: Infinity },
  { prefix: "AKIA", body: /[A-Z0-9]/, least: 16, most: 16 },
  { prefix: "gh[pousr]_", body: /[A-Za-z0-9]/, least: 20, most: Infinity },
  { prefix: "xox[baprs]-", body: /[A-Za-z0-9-]/, least: 10, most: Infinity },
  { prefix: "AIza", body: /[A-Za-z0-9_-]/, least: 35, most: 35 },
];
const TOKEN_START = new RegExp(`\\b(?:${TOKEN_SHAPES.map((t) => `(${t.prefix})`).join("|")})`, "g");
const WORD = /\w/;

function hasApiKey(text) {
  const read = TOKEN_SHAPES.map(() => ({ from: -1, to: -1 })); // the last body read per shape
  for (const m of text.matchAll(TOKEN_START)) {
    const k = m.findIndex((g, i) => i > 0 && g !== undefined) - 1;
    const { body, least, most } = TOKEN_SHAPES[k];
    const run = read[k];
    const from = m.index + m[0].length;
    if (!(run.from <= from && from <= run.to)) {
      run.from = from;
      run.to = from;
      while (run.to < text.length && body.test(text[run.to])) run.to++;
    }
    const length = run.to - from;
    const end = least === most ? from + least : run.to;
    if (length >= least && (least === most || length <= most) && !WORD.test(text[end] ?? "")) return true;
  }
  return false;
}

const PRIVKEY_RE = /-----BEGIN [A-Z ]*PRIVATE KEY-----/;
const PASSWORD_RE = /\b(?:pass|password|passwort|pwd|secret|token|api[_ -]?key)\b\s*[:=]\s*\S{6,}/i;
const HEX64_RE = /\b[0-9a-fA-F]{64}\b/;

// Runs of a to z in the lower-cased text, read in one pass.
const LONGEST_WORD = Math.max(...BIP39_WORDS.map((w) => w.length));
const isLowerCode = (c) => c >= 97 && c <= 122;
function hasMnemonic(text) {
  const s = text.toLowerCase();
  let run = 0;
  for (let i = 0; i < s.length; ) {
    if (!isLowerCode(s.charCodeAt(i))) {
      i++;
      continue;
    }
    let j = i + 1;
    while (isLowerCode(s.charCodeAt(j))) j++;
    run = j - i <= LONGEST_WORD && BIP39.has(s.slice(i, j)) ? run + 1 : 0;
    if (run >= 12) return true;
    i = j;
  }
  return false;
}

const ADDRESS_RE =
  /\b\d{1,5}\s+([A-Za-zäöüß.\-]+\s){0,3}(street|st\.?|avenue|ave\.?|road|rd\.?|lane|ln\.?|boulevard|blvd\.?|stra(?:ß|ss)e|str\.?|weg|platz|gasse|allee)\b/i;

// The findings for a text, at most one per category, in a fixed order; [] when it looks clean.
export function scanText(text, opts = {}) {
  const s = text === undefined || text === null ? "" : String(text);
  const ocr = !!(opts && opts.ocr);
  const rules = [
    ["card", () => hasCard(s, ocr), ocr ? LABELS.cardOcr : LABELS.card],
    ["mrz", () => ocr && /<{3,}/.test(s)],
    ["doc", () => ocr && DOC_RE.test(s)],
    ["iban", () => hasIban(s)],
    ["email", () => hasEmail(s)],
    ["ssn", () => SSN_RE.test(s)],
    ["ip", () => IP_RE.test(s)],
    ["phone", () => hasPhone(s)],
    ["apikey", () => hasApiKey(s)],
    ["privkey", () => PRIVKEY_RE.test(s)],
    ["password", () => PASSWORD_RE.test(s)],
    ["hexsecret", () => HEX64_RE.test(s)],
    ["mnemonic", () => hasMnemonic(s)],
    ["address", () => ADDRESS_RE.test(s)],
  ];
  const found = [];
  for (const [type, test, label = LABELS[type]] of rules) if (test()) found.push({ type, label });
  return found;
}
