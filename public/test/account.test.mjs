import { test, describe } from "node:test";
import assert from "node:assert/strict";
import {
  errorText, isHeldCredit, heldMsg, phraseWordCount, serverChoice, serverControlsHtml, restoreFormHtml,
  accountView, copyText, walletKeptLine,
} from "../account.js";
import { sameServer } from "../helpers.js";

const HELD =
  "HELD_CREDIT: switching accounts here discards un-redeemed held ecash (bearer money, not recoverable from the seed). Redeem it into your session balance first, or confirm to discard.";
const OFFICIAL = { name: "Corvelline (official)", address: "off.enc@gw1" };
const same = (alts = []) => (a, b) => sameServer(a, b, alts);

// Data attributes named by the markup: [handler, args] of every button.
const buttons = (html) =>
  [...html.matchAll(/<button[^>]*data-click="([^"]+)"(?:[^>]*data-args="([^"]*)")?[^>]*>([^<]*)</g)].map((m) => [m[3], m[1], m[2] ?? null]);

describe("error texts", () => {
  test("held-credit refusals are recognised and lose their prefix", () => {
    assert.equal(isHeldCredit(HELD), true);
    assert.equal(isHeldCredit(new Error(HELD)), true);
    assert.equal(isHeldCredit("no account"), false);
    assert.equal(heldMsg(HELD).startsWith("switching accounts here"), true);
    assert.equal(heldMsg("disk full"), "disk full");
    assert.equal(errorText({ message: "m" }), "m");
    assert.equal(errorText(42), "42");
  });

  test("phrase words are counted after trimming", () => {
    for (const [phrase, n] of [["", 0], [null, 0], ["  a  b\n c\t", 3], [Array(24).fill("w").join(" "), 24]]) {
      assert.equal(phraseWordCount(phrase), n);
    }
  });
});

describe("server chooser", () => {
  test("the choice follows the saved server", () => {
    const cases = [
      // server, known, custom flag, alternates -> knownIdx, custom
      [null, [OFFICIAL], false, [], -1, false],
      ["off.enc@gw1", [OFFICIAL], false, [], 0, false],
      ["alt.enc@gw2", [OFFICIAL], false, ["off.enc@gw1", "alt.enc@gw2"], 0, false],
      ["mine.enc@gw3", [OFFICIAL], false, [], -1, true],
      ["off.enc@gw1", [OFFICIAL], true, [], 0, true],
      [null, [], false, [], -1, true],
    ];
    for (const [server, known, flag, alts, idx, custom] of cases) {
      const c = serverChoice(server, known, flag, same(alts));
      assert.deepEqual([c.knownIdx, c.custom], [idx, custom], String(server));
    }
  });

  test("nothing chosen: a disabled placeholder and no field", () => {
    const html = serverControlsHtml({ server: null, known: [OFFICIAL], serverCustom: false, sameServer: same() });
    assert.match(html, /<option value="" disabled selected>Choose a server…<\/option><option value="k0">Corvelline \(official\)<\/option><option value="__custom__">/);
    assert.doesNotMatch(html, /srvInput/);
  });

  test("a custom address prefills the field, escaped; switching from a known server leaves it empty", () => {
    const evil = `x" autofocus data-click="doAccountDelete" data-args="true`;
    const html = serverControlsHtml({ server: evil, known: [OFFICIAL], serverCustom: false, sameServer: same() });
    assert.match(html, /<option value="__custom__" selected>/);
    assert.match(html, /value="x&quot; autofocus data-click=&quot;doAccountDelete&quot; data-args=&quot;true"/);
    assert.equal((html.match(/ data-click="/g) || []).length, 1, "only the save button names a handler");
    const fromKnown = serverControlsHtml({ server: "off.enc@gw1", known: [OFFICIAL], serverCustom: true, sameServer: same() });
    assert.match(fromKnown, /id="srvInput"[^>]*value=""/);
    assert.match(fromKnown, /autocorrect="off" autocapitalize="off" spellcheck="false"/);
  });

  test("a server name from the list is escaped", () => {
    const html = serverControlsHtml({ server: null, known: [{ name: "<b>x</b>", address: "a@b" }], serverCustom: false, sameServer: same() });
    assert.match(html, /&lt;b&gt;x&lt;\/b&gt;/);
  });
});

describe("views", () => {
  const base = {
    account: null, server: null, held: 0, balance: 0, acctPage: null, acctView: null, acctPhrase: null,
    serverCustom: false, known: [OFFICIAL], sameServer: same(), canScan: true,
  };
  const view = (over) => accountView({ ...base, ...over });
  const account = { fingerprint: "ab12-cd34", sessionIndex: 3 };

  test("first run without a server: not set, step 2 dimmed but usable", () => {
    const v = view({});
    assert.equal(v.sub, false);
    assert.match(v.html, /<span class="bad">not set<\/span>/);
    assert.match(v.html, /astepblock dim"><p class="warn">↑ set your server first/);
    assert.deepEqual(buttons(v.html).map((b) => b[1]), ["doAccountNew", "showRestore"]);
    assert.match(v.html, /id="acctStatus"><\/div>$/);
  });

  test("first run: the inline restore form, with Scan QR only when a camera is offered", () => {
    const v = view({ server: "off.enc@gw1", acctView: "restore" });
    assert.match(v.html, /<span class="ok">set<\/span>/);
    assert.doesNotMatch(v.html, /dim/);
    assert.deepEqual(buttons(v.html).map((b) => b[0]), ["Create new account", "Restore from phrase", "Restore", "Scan QR", "Cancel"]);
    assert.doesNotMatch(restoreFormHtml({ canScan: false }), /startQrScan/);
    assert.match(restoreFormHtml({ canScan: true }), /placeholder="Enter your 24-word recovery phrase" autocomplete="off"/);
  });

  test("a locked keyring: named, with no account creation or restore, whatever the page or view", () => {
    for (const over of [{}, { acctView: "restore" }, { acctPage: "danger" }, { server: "off.enc@gw1", acctView: "confirmNew" }]) {
      const v = view({ locked: true, ...over });
      assert.equal(v.sub, false);
      assert.match(v.html, /Your account is on this device, but its key store is locked\./);
      assert.match(v.html, /Unlock the keyring/);
      assert.deepEqual(buttons(v.html), [], JSON.stringify(over));
      assert.doesNotMatch(v.html, /Create|Restore|srvSelect/);
    }
    assert.deepEqual(buttons(view({ locked: false }).html).map((b) => b[1]), ["doAccountNew", "showRestore"]);
  });

  test("a wallet file moved aside: its kept copy is named on the first run; with an account again, not on the landing", () => {
    const path = "/home/u/.local/share/com.corvelline.app/wallet.corrupt.1767225600.json";
    const walletKept = [path];
    const v = view({ walletKept });
    assert.match(v.html, /The wallet file on this device could not be read\./);
    assert.ok(v.html.includes(`<code>${path}</code>`));
    assert.match(v.html, /Coins held on this device may be only in that file: keep it\./);
    assert.doesNotMatch(view({ walletKept, account }).html, /could not be read/);
    assert.deepEqual(buttons(view({ walletKept }).html).map((b) => b[1]), ["doAccountNew", "showRestore"]);
    assert.match(view({ walletKept: ["<b>x</b>.json"] }).html, /<code>&lt;b&gt;x&lt;\/b&gt;\.json<\/code>/);
    assert.doesNotMatch(view({ account }).html, /could not be read/);
    assert.equal(walletKeptLine(walletKept), "wallet file unreadable — kept as wallet.corrupt.1767225600.json · open Account & recovery");
  });

  test("several kept copies: the line names the newest and counts the rest, the dialog names each", () => {
    const dir = "/home/u/.local/share/com.corvelline.app/";
    const walletKept = [`${dir}wallet.corrupt.1767312000.json`, `${dir}wallet.corrupt.1767225600.json`];
    assert.equal(walletKeptLine(walletKept), "wallet file unreadable — kept as wallet.corrupt.1767312000.json and 1 more · open Account & recovery");
    const html = view({ walletKept }).html;
    assert.ok(html.includes(`<code>${walletKept[0]}</code>, <code>${walletKept[1]}</code>`), html);
    assert.match(html, /Coins held on this device may be only in those files: keep them\./);
  });

  test("first run refused for held coins: each refusal offers its confirmation", () => {
    const restore = buttons(view({ acctView: "confirmRestore" }).html);
    assert.deepEqual(restore, [["Discard held &amp; restore", "doAccountRestore", "true"], ["Cancel", "cancelAcctView", null]]);
    const create = buttons(view({ acctView: "confirmNew" }).html);
    assert.deepEqual(create, [["Discard held &amp; create", "doAccountNew", "true"], ["Cancel", "cancelAcctView", null]]);
  });

  test("landing: identity card, held line only with held coins, server pill", () => {
    const plain = view({ account, balance: 500 });
    assert.match(plain.html, /<div class="fp">ab12-cd34<\/div><div class="idsub">session #3 · fingerprint<\/div>/);
    assert.doesNotMatch(plain.html, / held · /);
    assert.match(plain.html, /<span class="pill bad">not set<\/span>/);
    assert.deepEqual([...plain.html.matchAll(/data-page="(\w+)"/g)].map((m) => m[1]), ["server", "phrase", "restore", "migrate", "credit", "danger"]);
    const withHeld = view({ account, server: "s@g", balance: 350000, held: 300000 });
    assert.match(withHeld.html, /300,000 held · 50,000 in session/);
    assert.match(withHeld.html, /<span class="pill ok">set<\/span>/);
  });

  test("an account fingerprint from the core is escaped", () => {
    assert.match(view({ account: { fingerprint: "<i>", sessionIndex: 0 } }).html, /<div class="fp">&lt;i&gt;<\/div>/);
  });

  test("sub-pages: titles, unknown names show the server page", () => {
    const cases = [
      ["server", "Server", /id="srvSelect"/],
      ["phrase", "Recovery phrase", /Show recovery phrase/],
      ["restore", "Restore account", /id="restorePhrase"/],
      ["danger", "Danger zone", /data-click="askNew"/],
      ["credit", "Credit", /^<div class="status"/],
      ["nope", "Server", /id="srvSelect"/],
    ];
    for (const [page, title, re] of cases) {
      const v = view({ account, acctPage: page });
      assert.equal(v.sub, true);
      assert.equal(v.title, title, page);
      assert.match(v.html, re, page);
    }
    const extra = view({ account, acctPage: "credit", pages: { credit: () => "<p>credit page</p>" } });
    assert.match(extra.html, /^<p>credit page<\/p><div class="status"/);
  });

  test("the phrase block shows the words escaped and counts them", () => {
    const phrase = Array(24).fill("abandon").join(" ");
    const v = view({ account, acctPage: "phrase", acctPhrase: phrase });
    assert.match(v.html, /Write these 24 words down\./);
    assert.match(v.html, new RegExp(`<pre class="phrase">${phrase}</pre>`));
    assert.match(v.html, /id="copyPhraseBtn" data-click="copyPhrase">⧉ Copy phrase/);
    assert.match(view({ account, acctPage: "phrase", acctPhrase: "<x> y" }).html, /&lt;x&gt; y/);
  });

  test("confirmations pass true only from their confirming button", () => {
    const cases = [
      ["danger", "confirmNew", [["Yes, overwrite", "doAccountNew", "true"], ["Cancel", "cancelAcctView", null]]],
      ["danger", "confirmDelete", [["Yes, delete", "doAccountDelete", "true"], ["Cancel", "cancelAcctView", null]]],
      ["danger", null, [["Create new account", "askNew", null], ["Delete account", "doAccountDelete", null]]],
      ["restore", "confirmRestore", [["Discard held &amp; restore", "doAccountRestore", "true"], ["Cancel", "cancelAcctView", null]]],
    ];
    for (const [page, acctView, expected] of cases) {
      assert.deepEqual(buttons(view({ account, acctPage: page, acctView }).html), expected, `${page} ${acctView}`);
    }
  });
});

describe("copyText", () => {
  const fakeButton = (label) => ({ textContent: label, dataset: {} });

  test("writes the text and shows Copied ✓ until the last click's timer ends", async () => {
    const written = [];
    const timers = [];
    const opts = { clipboard: { writeText: async (t) => written.push(t) }, later: (fn) => timers.push(fn) };
    const b = fakeButton("⧉ Copy phrase");
    copyText("secret words", b, opts);
    copyText("secret words", b, opts);
    assert.equal(b.textContent, "Copied ✓");
    timers[0]();
    assert.equal(b.textContent, "Copied ✓", "the first timer no longer owns the label");
    timers[1]();
    assert.equal(b.textContent, "⧉ Copy phrase");
    await Promise.resolve();
    assert.deepEqual(written, ["secret words", "secret words"]);
  });

  test("a failing or missing clipboard is ignored; an empty text is not written", async () => {
    const later = () => {};
    copyText("x", fakeButton("c"), { clipboard: { writeText: () => Promise.reject(new Error("denied")) }, later });
    copyText("x", fakeButton("c"), { clipboard: { writeText: () => { throw new Error("sync"); } }, later });
    copyText("x", null, { clipboard: undefined, later });
    let called = false;
    copyText("", null, { clipboard: { writeText: () => (called = true) }, later });
    assert.equal(called, false);
    await new Promise((r) => setImmediate(r));
  });
});
