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

function ibanValid(text) {
  const s = String(text).replace(/\s+/g, "").toUpperCase();
  if (!/^[A-Z]{2}\d{2}[A-Z0-9]{10,30}$/.test(s)) return false;
  let rem = 0;
  for (const ch of s.slice(4) + s.slice(0, 4)) {
    const v = ch >= "A" ? String(ch.charCodeAt(0) - 55) : ch;
    for (const digit of v) rem = (rem * 10 + (digit.charCodeAt(0) - 48)) % 97;
  }
  return rem === 1;
}

const digitsOf = (s) => s.replace(/\D/g, "");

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

const IBAN_RE = /\b[A-Z]{2}\d{2}(?:[ ]?[A-Z0-9]){10,30}\b/gi;
// The pattern runs on into the words that follow an IBAN ("… 0130 00 is mine"), so a failed
// match is also tried cut back at each of its spaces.
function hasIban(text) {
  for (const [m] of text.matchAll(IBAN_RE)) {
    if (ibanValid(m)) return true;
    for (let i = m.lastIndexOf(" "); i > 0; i = m.lastIndexOf(" ", i - 1)) {
      if (ibanValid(m.slice(0, i))) return true;
    }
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
const PHONE_RE = /(?:\+\d{1,3}[\s.-]?)?(?:\(?\d{2,4}\)?[\s.-]){2,}\d{2,4}/g;
const DATE_RES = [/^\d{4}[./-]\d{1,2}[./-]\d{1,2}$/, /^\d{1,2}[./-]\d{1,2}[./-]\d{2,4}$/];
function hasPhone(text) {
  const masked = text.replace(CARD_RUN_RE, " ");
  for (const [m] of masked.matchAll(PHONE_RE)) {
    const t = m.trim();
    if (DATE_RES.some((re) => re.test(t))) continue;
    const d = digitsOf(t);
    if (d.length >= 7 && d.length <= 15 && !luhnValid(d)) return true;
  }
  return false;
}

// Token shapes end where the token's own characters end (a key may end in a hyphen).
const APIKEY_RES = [
  /\bsk-[A-Za-z0-9]{20,}(?![\w-])/,
  /\bAKIA[A-Z0-9]{16}(?![\w-])/,
  /\bgh[pousr]_[A-Za-z0-9]{20,}(?![\w-])/,
  /\bxox[baprs]-[A-Za-z0-9-]{10,}(?![\w-])/,
  /\bAIza[A-Za-z0-9_-]{35}(?![\w-])/,
];
const PRIVKEY_RE = /-----BEGIN [A-Z ]*PRIVATE KEY-----/;
const PASSWORD_RE = /\b(?:pass|password|passwort|pwd|secret|token|api[_ -]?key)\b\s*[:=]\s*\S{6,}/i;
const HEX64_RE = /\b[0-9a-fA-F]{64}\b/;

function hasMnemonic(text) {
  let run = 0;
  for (const w of text.toLowerCase().split(/[^a-z]+/)) {
    if (w === "") continue;
    run = BIP39.has(w) ? run + 1 : 0;
    if (run >= 12) return true;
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
    ["apikey", () => APIKEY_RES.some((re) => re.test(s))],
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
