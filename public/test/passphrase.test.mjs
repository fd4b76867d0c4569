import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { createDecipheriv, pbkdf2Sync } from "node:crypto";
import { PassphraseCrypto as P } from "../vault.js";

const TEXT = "---\nschema: corvelline/handover@1\n---\n## user\n\nGrüße ✓ — 日本語 🙂\n";
const edit = (env, change) => JSON.stringify({ ...JSON.parse(env), ...change });
// Replaces the base64 character at position i by another one, keeping the text valid base64.
const flipAt = (b64, i) => b64.slice(0, i) + (b64[i] === "A" ? "B" : "A") + b64.slice(i + 1);

describe("passphrase envelope", () => {
  test("one line with its members in order; readable by any AES-GCM and PBKDF2 implementation", async () => {
    const env = await P.encrypt(TEXT, "correct horse");
    assert.doesNotMatch(env, /[\s]/);
    const v = JSON.parse(env);
    assert.deepEqual(Object.keys(v), ["tag", "kdf", "salt", "iv", "ct"]);
    assert.equal(v.tag, "corvelline-enc@1");
    assert.equal(v.kdf, "pbkdf2-sha256:210000");
    const [salt, iv, ct] = [v.salt, v.iv, v.ct].map((s) => Buffer.from(s, "base64"));
    assert.deepEqual([salt.length, iv.length, ct.length], [16, 12, Buffer.byteLength(TEXT) + 16]);

    const key = pbkdf2Sync("correct horse", salt, 210000, 32, "sha256");
    const d = createDecipheriv("aes-256-gcm", key, iv);
    d.setAuthTag(ct.subarray(-16));
    const plain = Buffer.concat([d.update(ct.subarray(0, -16)), d.final()]).toString("utf8");
    assert.equal(plain, TEXT);
  });

  test("round trips; fresh salt and IV every time; an empty passphrase is accepted", async () => {
    const [one, two] = await Promise.all([P.encrypt(TEXT, "pw"), P.encrypt(TEXT, "pw")]);
    const [a, b] = [JSON.parse(one), JSON.parse(two)];
    assert.ok(a.salt !== b.salt && a.iv !== b.iv && a.ct !== b.ct);
    assert.deepEqual(await Promise.all([P.decrypt(one, "pw"), P.decrypt(two, "pw")]), [TEXT, TEXT]);

    const cases = [["", "pw"], ["x", ""], ["a".repeat(70000), "ünïcödé"]];
    await Promise.all(cases.map(async ([text, pass]) => assert.equal(await P.decrypt(await P.encrypt(text, pass), pass), text)));
  });

  test("the kdf member is not consulted", async () => {
    const env = await P.encrypt(TEXT, "pw");
    assert.equal(await P.decrypt(edit(env, { kdf: "pbkdf2-sha256:1" }), "pw"), TEXT);
    assert.equal(await P.decrypt(edit(env, { kdf: undefined }), "pw"), TEXT);
  });

  test("a wrong passphrase or a changed envelope rejects", async () => {
    const env = await P.encrypt(TEXT, "pw");
    const v = JSON.parse(env);
    const bad = [
      ["wrong passphrase", env, "PW"],
      ["empty passphrase", env, ""],
      ["one character of ct", edit(env, { ct: flipAt(v.ct, 10) }), "pw"],
      ["iv", edit(env, { iv: flipAt(v.iv, 0) }), "pw"],
      ["salt", edit(env, { salt: flipAt(v.salt, 3) }), "pw"],
      ["truncated ct", edit(env, { ct: v.ct.slice(0, 16) }), "pw"],
      ["empty iv", edit(env, { iv: "" }), "pw"],
    ];
    await Promise.all(bad.map(([what, e, pass]) => assert.rejects(P.decrypt(e, pass), /wrong passphrase or tampered file/, what)));
  });

  test("malformed envelopes reject with their reason", async () => {
    const env = await P.encrypt(TEXT, "pw");
    const v = JSON.parse(env);
    const bad = [
      [edit(env, { ct: v.ct.replace(/=*$/, "") + "*" }), /not valid base64/],
      [edit(env, { iv: v.iv + " " }), /not valid base64/],
      [edit(env, { iv: v.iv.slice(0, -1) }), /not valid base64/],
      [edit(env, { salt: v.salt.slice(0, -3) + "B==" }), /not valid base64/], // stray bits
      [edit(env, { salt: 12 }), /not valid base64/],
      [edit(env, { ct: undefined }), /not valid base64/],
      [edit(env, { tag: "corvelline-enc@2" }), /^Error: not a Corvelline envelope$/],
      ["[1,2]", /not a Corvelline envelope/],
      ["null", /not a Corvelline envelope/],
      ["{broken", SyntaxError],
    ];
    for (const [e, want] of bad) await assert.rejects(P.decrypt(e, "pw"), want, e);
    await assert.rejects(P.encrypt(TEXT, undefined), TypeError);
    await assert.rejects(P.decrypt(env, null), TypeError);
  });

  test("isEnvelope", async () => {
    const table = [
      [await P.encrypt("x", "y"), true],
      ['{"tag":"corvelline-enc@1"}', true],
      ["# notes\n\n## user\n\nhello", false],
      ["", false],
      ['{"tag":"other-enc@1","ct":"AA=="}', false],
      ['"corvelline-enc@1"', false],
      ["null", false],
      [undefined, false],
      [null, false],
    ];
    for (const [text, want] of table) assert.equal(P.isEnvelope(text), want, String(text));
  });
});
