import { test } from "node:test";
import assert from "node:assert/strict";
import { redeemPlan, redeemLabelText, redeemLoop, redeemSectionHtml, migratePageHtml, creditPageHtml, STALLED } from "./credit-view.js";
import { accountView } from "../account.js";

test("redeem amount from held credit and the slider", () => {
  const cases = [
    [300000, null, { maxD: 3, d: 3, all: true, amount: 300000 }],
    [250000, null, { maxD: 2, d: 2, all: true, amount: 250000 }],
    [300000, 1, { maxD: 3, d: 1, all: false, amount: 100000 }],
    [300000, 7, { maxD: 3, d: 3, all: true, amount: 300000 }],
    [50000, null, { maxD: 1, d: 1, all: true, amount: 50000 }],
  ];
  for (const [held, dollars, plan] of cases) assert.deepEqual(redeemPlan(held, dollars), plan, `${held} ${dollars}`);
  assert.match(redeemLabelText(redeemPlan(300000, null)), /^300,000 CORVL \(\$3 · all held\)$/);
  assert.match(redeemLabelText(redeemPlan(300000, 1)), /^100,000 CORVL \(\$1\)$/);
});

// A core whose redeem moves `per` units a step (at most what is held).
function fakeCore(held, per) {
  const credit = { held };
  let calls = 0;
  const step = async () => {
    calls += 1;
    credit.held = Math.max(0, credit.held - per);
  };
  return { credit, step, calls: () => calls };
}

test("the redeem loop moves the chosen dollars, no more", async () => {
  const c = fakeCore(250000, 100000);
  const seen = [];
  const moved = await redeemLoop(c.credit, c.step, { target: 200000, onStep: (n) => seen.push(n) });
  assert.equal(c.calls(), 2);
  assert.equal(moved, 200000);
  assert.equal(c.credit.held, 50000);
  assert.deepEqual(seen, [1, 2]);
  const all = fakeCore(250000, 100000);
  assert.equal(await redeemLoop(all.credit, all.step), 250000);
  assert.equal(all.calls(), 3);
});

test("the loop stops after two steps that did not lower held credit; a failing step ends it", async () => {
  const stuck = fakeCore(300000, 0);
  await assert.rejects(redeemLoop(stuck.credit, stuck.step), { message: STALLED });
  assert.equal(stuck.calls(), 2);
  // One stalled step between two good ones goes on.
  const credit = { held: 200000 };
  const falls = [100000, 0, 100000];
  await redeemLoop(credit, async () => (credit.held -= falls.shift()));
  assert.equal(credit.held, 0);
  const broken = { held: 100000 };
  await assert.rejects(redeemLoop(broken, async () => Promise.reject(new Error("no connection"))), { message: "no connection" });
});

test("redeem control and migration views", () => {
  const none = redeemSectionHtml({ held: 0, redeemDollars: null });
  assert.match(none, /redeembox dim/);
  assert.match(none, /nothing held/);
  assert.match(none, /<button class="btn primary" type="button" disabled>Redeem<\/button>/);
  assert.doesNotMatch(none, /data-click="doRedeem"/);
  const three = redeemSectionHtml({ held: 300000, redeemDollars: null });
  assert.match(three, /min="1" max="3" step="1" value="3"/);
  assert.match(three, /<span>\$1<\/span><span>\$2<\/span><span>\$3 · all held<\/span>/);
  assert.match(redeemSectionHtml({ held: 250000, redeemDollars: null }), /<span>\$1<\/span><span><\/span><span>\$2 · all held<\/span>/);
  const code = migratePageHtml({ acctView: "migrate", migrateData: { mnemonic: "a <b> c", qr: "<svg onload=x/>" } });
  assert.match(code, /<pre class="phrase">a &lt;b&gt; c<\/pre>/);
  assert.match(code, /<img alt="Migration QR code" src="data:image\/svg\+xml/);
  assert.doesNotMatch(code, /<svg/);
  assert.match(migratePageHtml({ acctView: "confirmMigrate" }), /data-click="doMigrate" data-args="true"/);
  assert.match(migratePageHtml({ acctView: null }), /data-click="doMigrate">Prepare migration/);
});

test("the check-for-credit button is busy while a collect runs", () => {
  const idle = creditPageHtml({ held: 0, collecting: false });
  assert.match(idle, /<button class="btn" id="checkCreditBtn" type="button" data-click="checkCredit">Check for credit<\/button>/);
  const busy = creditPageHtml({ held: 0, collecting: true });
  assert.match(busy, /id="checkCreditBtn"[^>]* disabled aria-busy="true">Checking…<\/button>/);
});

test("nothing held: the line names a damaged wallet file set aside instead of saying all is in the balance", () => {
  const cases = [
    [null, "no coins on this device — everything is in your balance"],
    [[], "no coins on this device — everything is in your balance"],
    [["/d/wallet.corrupt.1767312000.json"], "no coins in this wallet — a damaged wallet file set aside as wallet.corrupt.1767312000.json may still hold some: keep it"],
    [["/d/wallet.corrupt.2.json", "/d/wallet.corrupt.1.json"], "no coins in this wallet — a damaged wallet file set aside as wallet.corrupt.2.json (and 1 older) may still hold some: keep it"],
    [["/d/wallet.corrupt.<b>.json"], "no coins in this wallet — a damaged wallet file set aside as wallet.corrupt.&lt;b&gt;.json may still hold some: keep it"],
  ];
  for (const [walletKept, line] of cases) {
    assert.ok(redeemSectionHtml({ held: 0, redeemDollars: null, walletKept }).includes(`<small id="nothingHeld">${line}</small>`), line);
  }
  // Something held: the slider, whatever was set aside.
  assert.doesNotMatch(redeemSectionHtml({ held: 100000, redeemDollars: null, walletKept: ["/d/wallet.corrupt.1.json"] }), /nothingHeld/);
  // With an account again, the landing page no longer tells of the unreadable file; the credit page names it.
  const st = { account: { fingerprint: "ab", sessionIndex: 0 }, walletKept: ["/d/wallet.corrupt.1.json"], held: 0, known: [], pages: { credit: creditPageHtml } };
  assert.doesNotMatch(accountView({ ...st, acctPage: null }).html, /could not be read/);
  assert.match(accountView({ ...st, acctPage: "credit" }).html, /set aside as wallet\.corrupt\.1\.json/);
  assert.match(accountView({ ...st, account: null, acctPage: null }).html, /could not be read/);
});
