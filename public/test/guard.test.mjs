import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { scanText, GUARD_DEFAULTS } from "../guard.js";
import BIP39 from "../bip39-en.js";

const types = (text, opts) => scanText(text, opts).map((f) => f.type);
const OCR = { ocr: true };
const IBAN = "DE89 3704 0044 0532 0130 00";
const twelve = BIP39.slice(100, 112);

function check(table, opts) {
  for (const [text, want] of table) assert.deepEqual(types(text, opts), want, JSON.stringify(text));
}

describe("detectors, default mode", () => {
  test("cards, bank accounts and identity numbers", () => {
    check([
      ["4111 1111 1111 1111", ["card"]],
      ["4111-1111-1111-1111", ["card"]],
      ["my card is 4111111111111111.", ["card"]],
      ["1234 5678 9012 3456", []], // Luhn fails
      ["41111111\n11111111", []], // groups never join across lines
      [IBAN, ["iban"]],
      ["DE89 3704 0044 0532 0130 01", []],
      ["de89370400440532013000", ["iban"]],
      // An IBAN followed by words in the same sentence.
      [`Please send it to ${IBAN} by Friday`, ["iban"]],
      ["GB82WEST12345698765432 is mine", ["iban"]],
      ["123-45-6789", ["ssn", "phone"]],
    ]);
  });

  test("contact details and addresses", () => {
    check([
      ["write to jane.doe+work@mail.example.co.uk", ["email"]],
      ["jane@localhost", []],
      ["john_doe@example.com", ["email"]],
      ["a@b@example.org", ["email"]],
      ["@example.org", []],
      ["x@-.", []],
      ["see a.".repeat(3) + "@example.com", ["email"]],
      ["192.168.0.1", ["ip"]],
      ["256.1.1.1", []],
      ["+49 30 123 4567", ["phone"]],
      ["(030) 123-4567", ["phone"]],
      ["030 1234 5678", []], // its 11 digits pass the Luhn check
      ["2026-08-15", []],
      ["15.08.2026", []],
      ["12 34", []],
      ["12 Baker Street", ["address"]],
      ["Meet at 1600 Pennsylvania Ave.", ["address"]],
      ["10 Downing St", ["address"]],
      ["Hauptstraße 12", []], // the number must come first
      ["12 Lindenallee", []],
      ["12 Alte Lindenstraße", []],
      ["wohnt in 7 Goethe Straße", ["address"]],
    ]);
  });

  test("keys, tokens and secrets", () => {
    const alnum = (n) => "aB3dE5gH7k".repeat(10).slice(0, n);
    check([
      ["sk-" + alnum(24), ["apikey"]],
      ["sk-" + alnum(19), []],
      ["AKIA" + "ABCDEFGHIJ234567", ["apikey"]],
      ["AKIA" + "ABCDEFGHIJ23456", []],
      ["AKIA" + "ABCDEFGHIJ2345678", []],
      ["token ghp_" + alnum(36), ["apikey"]],
      ["gho_" + alnum(30), ["apikey"]],
      ["ghx_" + alnum(30), []],
      ["xoxb-" + "1234-5678-ab", ["apikey"]],
      ["xoxz-" + "1234-5678-ab", []],
      ["AIza" + alnum(34) + "_", ["apikey"]],
      ["key AIza" + alnum(34) + "-", ["apikey"]],
      ["sk-" + alnum(24) + "-", ["apikey"]],
      ["AKIA" + "ABCDEFGHIJ234567" + "-x", ["apikey"]],
      ["ghp_" + alnum(36) + "-", ["apikey"]],
      ["sk-" + alnum(24) + "_", []],
      ["AIza" + alnum(36), []],
      ["AIzaSyD-4kQ9_xW2mZ7rT5vB8nL1cF6hJ3gP0sA", ["apikey"]],
      ["key=AIzaSyD-4kQ9_xW2mZ7rT5vB8nL1cF6hJ3gP0sA-v2", ["apikey"]],
      ["AIzaSyD-4kQ9_xW2mZ7rT5vB8nL1cF6hJ3gP0sA--", ["apikey"]],
      ["AIzaSyD-4kQ9_xW2mZ7rT5vB8nL1cF6hJ3gP0sAx", []],
      ["AIzaSyD-4kQ9_xW2mZ7rT5vB8nL1cF6hJ3gP0sA_", []],
      ["AIzaSyD-4kQ9_xW2mZ7rT5vB8nL1cF6hJ3gP0s", []],
      ["-----BEGIN PRIVATE KEY-----\nMIIE", ["privkey"]],
      ["-----BEGIN RSA PRIVATE KEY-----", ["privkey"]],
      ["-----BEGIN OPENSSH PRIVATE KEY-----", ["privkey"]],
      ["-----BEGIN ENCRYPTED PRIVATE KEY-----", ["privkey"]],
      ["-----begin private key-----", []],
      ["-----BEGIN PUBLIC KEY-----", []],
      ["password: abcde", []],
      ["password: abcdef", ["password"]],
      ["Passwort=geheim123", ["password"]],
      ["API_KEY = hunter22", ["password"]],
      ["api-key:s3cr3t!", ["password"]],
      ["my token is abcdefgh", []],
      ["passport: 123456x", []],
      ["ab".repeat(32), ["hexsecret"]],
      ["0x" + "AB".repeat(32), []],
      ["ab".repeat(32) + "c", []],
      ["a".repeat(63), []],
    ]);
  });

  test("recovery phrases", () => {
    check([
      [twelve.join(" "), ["mnemonic"]],
      [twelve.map((w, i) => `${i + 1}. ${w.toUpperCase()}`).join("\n"), ["mnemonic"]],
      [twelve.join(",\n"), ["mnemonic"]],
      [[...twelve.slice(0, 11), "zzzz"].join(" "), []],
      [[...twelve.slice(0, 6), "qqq", ...twelve.slice(6)].join(" "), []],
      [twelve.slice(0, 11).join(" "), []],
    ]);
  });

  test("document signs count only in OCR mode", () => {
    check([
      ["PASSPORT P<UTOERIKSSON<<<ANNA", []],
      ["valid thru 08/29", []],
    ]);
  });
});

describe("OCR mode", () => {
  test("cards without the Luhn check, the machine-readable zone and document wording", () => {
    check(
      [
        ["1234 5678 9012 3456", ["card"]],
        ["4111 1111 1111 1111", ["card"]],
        ["41111111\n11111111", []],
        ["PASSPORT P<UTOERIKSSON<<<ANNA", ["mrz", "doc"]],
        ["<<", []],
        ["Kreditkarte gültig bis 08/29", ["doc"]],
        ["Führerschein", ["doc"]],
        ["VALID THRU 08/29", ["doc"]],
        ["visage", []],
        ["Hello world", []],
      ],
      OCR
    );
  });

  test("labels", () => {
    assert.deepEqual(scanText("4111 1111 1111 1111"), [{ type: "card", label: "a credit-card number" }]);
    assert.deepEqual(scanText("1234 5678 9012 3456", OCR), [{ type: "card", label: "a card number (read from the image)" }]);
  });
});

describe("the list of findings", () => {
  test("fixed order, labels, one finding per category", () => {
    const text = [
      "12 Baker Street",
      twelve.join(" "),
      "ab".repeat(32),
      "secret: opensesame",
      "-----BEGIN EC PRIVATE KEY-----",
      "AKIAABCDEFGHIJ234567",
      "+49 30 123 4567",
      "10.0.0.1",
      "123-45-6789",
      "me@example.org and you@example.org",
      IBAN,
      "4111 1111 1111 1111 and 5500 0000 0000 0004",
    ].join("\n");
    assert.deepEqual(scanText(text), [
      { type: "card", label: "a credit-card number" },
      { type: "iban", label: "an IBAN / bank account" },
      { type: "email", label: "an email address" },
      { type: "ssn", label: "a social-security / national-ID number" },
      { type: "ip", label: "an IP address" },
      { type: "phone", label: "a phone number" },
      { type: "apikey", label: "an API key / access token" },
      { type: "privkey", label: "a private key" },
      { type: "password", label: "a password / secret" },
      { type: "hexsecret", label: "a 64-char hex secret (possible private key)" },
      { type: "mnemonic", label: "a recovery phrase (BIP39 seed words)" },
      { type: "address", label: "a postal address" },
    ]);
    assert.deepEqual(types("P<<<X passport", OCR), ["mrz", "doc"]);
    assert.deepEqual(scanText("P<<<", OCR)[0].label, "an ID document (passport / visa / ID — machine-readable zone)");
    assert.deepEqual(scanText("passport", OCR)[0].label, "an ID or payment document (from the image)");
  });

  test("empty and odd input", () => {
    for (const v of [null, undefined, "", "   "]) assert.deepEqual(scanText(v), []);
    assert.deepEqual(types(4111111111111111), ["card"]);
    assert.deepEqual(types("4111 1111 1111 1111", null), ["card"]);
  });

  test("defaults are frozen and all on", () => {
    assert.deepEqual(GUARD_DEFAULTS, { enabled: true, scanText: true, scanImages: true });
    assert.ok(Object.isFrozen(GUARD_DEFAULTS));
  });
});

// Seeded, so a failure repeats; texts put together from pieces near each rule's delimiters.
function texts(seed, pieces, count, most) {
  let s = seed;
  const rnd = (n) => {
    s = (s + 0x6d2b79f5) | 0;
    let t = Math.imul(s ^ (s >>> 15), 1 | s);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return Math.floor((((t ^ (t >>> 14)) >>> 0) / 4294967296) * n);
  };
  return Array.from({ length: count }, () => Array.from({ length: rnd(most) }, () => pieces[rnd(pieces.length)]).join(""));
}
const has = (type, text) => types(text).includes(type);
const luhn = (d) => [...d].reverse().reduce((sum, c, i) => sum + (i % 2 ? [0, 2, 4, 6, 8, 1, 3, 5, 7, 9][c] : +c), 0) % 10 === 0;

describe("scanners written out by hand find what their patterns find", () => {
  test("phone numbers", () => {
    const PHONE = /(?:\+\d{1,3}[\s.-]?)?(?:\(?\d{2,4}\)?[\s.-]){2,}\d{2,4}/g;
    const DATE = /^(?:\d{4}[./-]\d{1,2}[./-]\d{1,2}|\d{1,2}[./-]\d{1,2}[./-]\d{2,4})$/;
    const reference = (text) =>
      [...text.replace(/(?:\d[ \-\n]?){13,19}/g, " ").matchAll(PHONE)].some(([m]) => {
        const d = m.replace(/\D/g, "");
        return !DATE.test(m.trim()) && d.length >= 7 && d.length <= 15 && !luhn(d);
      });
    const pieces = ["12 ", "123 ", "1234 ", "567", "56-", "(30) ", "(30)", "45) ", ")", "+4 ", "+49 ", "+494.", "+4", "8", "12345", " ", "\n", "\u00a0", ".", "-", "/", "a"];
    let found = 0;
    for (const text of texts(1, pieces, 4000, 10)) {
      const want = reference(text);
      found += want;
      assert.equal(has("phone", text), want, JSON.stringify(text));
    }
    assert.ok(found > 200, `${found} phone numbers among the samples`);
  });

  test("IBANs", () => {
    const IBAN = /\b[A-Z]{2}\d{2}(?:[ ]?[A-Z0-9]){10,30}\b/gi;
    const valid = (text) => {
      const s = text.replace(/\s+/g, "").toUpperCase();
      if (!/^[A-Z]{2}\d{2}[A-Z0-9]{10,30}$/.test(s)) return false;
      const digits = [...(s.slice(4) + s.slice(0, 4))].map((c) => parseInt(c, 36)).join("");
      return [...digits].reduce((rem, c) => (rem * 10 + +c) % 97, 0) === 1;
    };
    // Cut back at each space too: an IBAN runs on into the words after it.
    const reference = (text) =>
      [...text.matchAll(IBAN)].some(([m]) => [m, ...[...m.matchAll(/ /g)].map((x) => m.slice(0, x.index))].some(valid));
    const pieces = ["DE89 3704 0044 0532 0130 00", "GB82WEST12345698765432", "DE89", "3704", "0", "1", "A", "z", " ", " x", "_", "-", "ı"];
    let found = 0;
    for (const text of texts(2, pieces, 4000, 8)) {
      const want = reference(text);
      found += want;
      assert.equal(has("iban", text), want, JSON.stringify(text));
    }
    assert.ok(found > 200, `${found} IBANs among the samples`);
  });

  test("API keys", () => {
    const KEYS = [
      /\bsk-[A-Za-z0-9]{20,}(?!\w)/,
      /\bAKIA[A-Z0-9]{16}(?!\w)/,
      /\bgh[pousr]_[A-Za-z0-9]{20,}(?!\w)/,
      /\bxox[baprs]-(?=([A-Za-z0-9-]{10,}))\1(?!\w)/,
      /\bAIza[A-Za-z0-9_-]{35}(?!\w)/,
    ];
    const pieces = [" sk-", " AKIA", " ghp_", "ghx_", " xoxb-", "xoxz-", " AIza", "aB3dEfGhIj", "aB3dEfGhIj", "ABCDEFGHIJ234567", "SyD-4kQ9_xW2mZ7rT5vB8nL1cF6hJ3gP0sA", "-", "_", " "];
    let found = 0;
    for (const text of texts(3, pieces, 4000, 10)) {
      const want = KEYS.some((re) => re.test(text));
      found += want;
      assert.equal(has("apikey", text), want, JSON.stringify(text));
    }
    assert.ok(found > 200, `${found} keys among the samples`);
  });
});
