import { test } from "node:test";
import assert from "node:assert/strict";
import { payPanel } from "./paypanel.js";

const base = { invoiceId: "inv_1", amountUsd: 5, amountCorvl: 500000, expiresAt: 845000, testnet: false, checkout: "" };
const nym = { method: "NYM", destination: "n1dest", memo: "corvl-abc", amount: "100", qr: "<svg><path/></svg>" };
const btc = { method: "BTC", destination: "bc1dest", amount: "0.0001", currency: "BTC", qr: "<svg/>" };
const ln = { method: "BTC-LN", destination: "lnbc1", qr: "<svg/>" };

test("coin invoice: address, memo, QR images, copy lists without Lightning", () => {
  const p = payPanel({ ...base, options: [nym, ln, btc] }, 0);
  assert.deepEqual(p.dests, ["n1dest", "bc1dest"]);
  assert.deepEqual(p.memos, ["corvl-abc", ""]);
  assert.equal(p.hasWatch, true);
  assert.match(p.html, /Pay \$5\.00 · 500,000 CORVL · expires <span id="payExp">in 14:05<\/span>/);
  assert.match(p.html, /NYM · 100 NYM/);
  assert.match(p.html, /Bitcoin · 0\.0001 BTC/);
  assert.equal((p.html.match(/<img class="payqr"/g) || []).length, 2);
  assert.doesNotMatch(p.html, /<svg/);
  assert.doesNotMatch(p.html, /lnbc1/);
  assert.match(p.html, /id="payWatch">connecting to the Nyx chain…/);
  assert.match(p.html, /data-click="copyMemo" data-args="0"/);
});

test("coin invoice edge cases: only Lightning, hostile texts, testnet, dev shortcut", () => {
  assert.match(payPanel({ ...base, options: [ln] }, 0).html, /No payment method returned — is this coin’s gateway configured on the server\?/);
  const hostile = payPanel({ ...base, amountUsd: "abc", options: [{ ...nym, destination: "<script>x</script>", memo: "" }] }, 0).html;
  assert.doesNotMatch(hostile, /<script>/);
  assert.match(hostile, /Pay \$0\.00/);
  assert.match(hostile, /memo">—</);
  const test = payPanel({ ...base, testnet: true, options: [nym] }, 0, { faucetUrl: "https://faucet.example/" }).html;
  assert.match(test, /^<p class="paytest"><b>Testnet purchase<\/b> — don’t pay this yourself/);
  assert.match(test, /href="https:\/\/faucet\.example\/"/);
  assert.doesNotMatch(payPanel({ ...base, testnet: true, options: [nym] }, 0).html, /faucet\.example/);
  const shortcut = { ...base, checkout: "https://btcpay.example/i/1", options: [btc] };
  assert.doesNotMatch(payPanel(shortcut, 0).html, /dev shortcut/);
  assert.match(payPanel(shortcut, 0, { devBuild: true }).html, /href="https:\/\/btcpay\.example\/i\/1"[^>]*>Open BTCPay checkout \(dev shortcut\)/);
  assert.match(payPanel({ ...shortcut, checkout: "javascript:x" }, 0, { devBuild: true }).html, /href="#"/);
});

test("card invoice: the checkout link only when it passes the provider check", () => {
  const mollie = { checkoutDomain: "mollie.com" };
  const good = payPanel({ ...base, checkout: "https://pay.mollie.com/checkout/1", options: [{ method: "card" }] }, 0, mollie);
  assert.equal(good.hasWatch, false);
  assert.match(good.html, /by card · expires/);
  assert.match(good.html, /href="https:\/\/pay\.mollie\.com\/checkout\/1"[^>]*>Reopen checkout ↗/);
  const bad = payPanel({ ...base, checkout: "https://evil.example/", options: [{ method: "card", checkout: "http://pay.mollie.com/x" }] }, 0, mollie).html;
  assert.match(bad, /The checkout link is missing — cancel this payment and try again\./);
  assert.doesNotMatch(bad, /href=/);
  assert.doesNotMatch(bad, /Checkout opened/);
  assert.match(good.html, /Checkout opened in your browser\./);
  // A build with another checkout domain links to that domain's checkout.
  const other = payPanel({ ...base, checkout: "https://checkout.pay.example.org/s/9", options: [{ method: "card" }] }, 0, { checkoutDomain: "pay.example.org" }).html;
  assert.match(other, /href="https:\/\/checkout\.pay\.example\.org\/s\/9"[^>]*>Reopen checkout ↗/);
});

test("card invoice: what the panel says of the checkout's opening", () => {
  const inv = { ...base, checkout: "https://pay.mollie.com/checkout/1?a=1&b=<2>", options: [{ method: "card" }] };
  const at = (opened) => payPanel(inv, 0, { checkoutDomain: "mollie.com", opened }).html;
  const cases = [
    { opened: undefined, has: /<b>Checkout opened in your browser\.<\/b>/, not: /checkoutAddr|did not open|Opening/ },
    { opened: true, has: /<b>Checkout opened in your browser\.<\/b>/, not: /checkoutAddr|did not open|Opening/ },
    { opened: null, has: /<b>Opening the checkout in your browser…<\/b>/, not: /checkoutAddr|did not open|Checkout opened/ },
    { opened: "Operation <not> supported", has: /<b>The checkout did not open in your browser<\/b> \(Operation &lt;not&gt; supported\)\. Open this address/, not: /Checkout opened|Opening/ },
  ];
  for (const c of cases) {
    const html = at(c.opened);
    assert.match(html, c.has, String(c.opened));
    assert.doesNotMatch(html, c.not, String(c.opened));
    assert.match(html, /data-click="reopenCheckout"/, String(c.opened));
  }
  const failed = at("no browser");
  assert.match(failed, /<div class="payval" id="checkoutAddr">https:\/\/pay\.mollie\.com\/checkout\/1\?a=1&amp;b=&lt;2&gt;<\/div>/);
  assert.match(failed, /id="copyCheckout" data-click="copyCheckout">Copy address</);
  assert.match(failed, />Try opening again ↗</);
});

test("objects where amounts, texts and the expiry belong: the panel draws, with nothing made up", () => {
  const HOSTILE = JSON.parse('{"toString": 0, "valueOf": 0}');
  const inv = { ...base, amountUsd: HOSTILE, amountCorvl: HOSTILE, expiresAt: HOSTILE,
    options: [{ ...nym, method: HOSTILE, destination: HOSTILE, memo: HOSTILE, amount: HOSTILE, qr: HOSTILE }] };
  const p = payPanel(inv, 0);
  assert.match(p.html, /Pay \$0\.00 · 0 CORVL · expires <span id="payExp">expired<\/span>/);
  assert.deepEqual([p.dests, p.memos], [[""], [""]]);
  assert.doesNotMatch(p.html, /object|undefined|NaN/);
  const card = payPanel({ ...base, amountUsd: HOSTILE, expiresAt: HOSTILE, options: [{ method: "card" }] }, 0);
  assert.match(card.html, /Pay \$0\.00 · 500,000 CORVL by card · expires <span id="payExp">expired</);
});
