// Buying credit in the real window against the sandbox and the session keyring: the account
// dialog's credit and move pages, the buy dialog's tiles and payment view, the status poll that
// collects a paid invoice, the pending list in the encrypted store, and testnet mode.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { AppWindow, TERMS_ACCEPTED, TUTORIAL_OFF, appEnv, freshHome, sharedWindow, startSandbox, until } from "./harness.mjs";

const home = freshHome("money");
const vaultDir = join(home.dataHome, "com.corvelline.app", "vault");
const s = new AppWindow("money");
const { after, before, describe, it } = sharedWindow(s, { home });
let sandbox;

const CARD = { enabled: true, minUsd: 10, methods: [{ id: "creditcard", label: "Card" }, { id: "applepay", label: "Apple Pay" }] };

const text = (css) => s.run("return document.querySelector(arguments[0])?.textContent ?? null", css);
const texts = (css) => s.run("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)", css);
const visible = (css) => s.run("const e = document.querySelector(arguments[0]); return !!e && e.offsetParent !== null", css);
const core = (cmd, args) =>
  s.runAsync("window.__shell.core.invoke(arguments[0], arguments[1]).then(done, (e) => done({ error: String(e) }))", cmd, args ?? {});
const calls = async (name) => (await core("e2e_calls")).filter((c) => c === name).length;
// Runs `body` with the page's own modules: st (state), refresh, pending, billing.
const page = (body, ...args) =>
  s.runAsync(
    `Promise.all(["shell/state.js", "shell/refresh.js", "money/pending.js", "billing.js"].map((p) => import(new URL(p, location.href))))` +
      `.then(([{ state: st }, refresh, pending, billing]) => (async () => { ${body} })()).then(done, (e) => done({ error: String(e) }))`,
    ...args,
  );
// Credit units in the page's number format.
const corvl = (units) => page(`return billing.formatCorvl(${Number(units)})`);
const held = () => page("return st.held");
const balance = () => page("return st.balance");
const buyStatus = () => text("#buyStatus");
const acctStatus = () => text("#acctStatus");
const button = (scope, label) => `//*[@id=${JSON.stringify(scope)}]//button[normalize-space(.)=${JSON.stringify(label)}]`;
const clickButton = (scope, label) => s.click(button(scope, label), "xpath");
const pendingIds = () => s.run("return [...document.querySelectorAll('#pendingBox .pendrow')].map((r) => r.dataset.id)");
const storedIds = async () => (await core("pending_load")).map((i) => i.invoiceId);

// The page after a reload or restart: the start sequence's state refresh has landed.
async function pageReady() {
  await s.ready();
  await s.catalogueLoaded();
  await s.closeSheets();
}

// The core reads the server's offer once a run: a new one needs a restart.
async function restart() {
  await s.stop();
  await s.launch({ env: appEnv(home, sandbox.vars), ready: false });
  await pageReady();
}

async function openBuy() {
  await s.click("[data-click='openBuy']");
  await s.waitFor("return document.getElementById('buyScrim').classList.contains('open')");
}
async function closeBuy() {
  await s.click("#buyScrim .mh .x");
  await s.waitFor("return !document.getElementById('buyScrim').classList.contains('open')");
}

// Raises an invoice through the dialog; gives its id once the payment view shows it.
async function raise(method, usd) {
  if (method) await s.click(`#methodRow [data-method='${method}']`);
  await s.click(`#tierRow .tier[data-args='${usd}']`);
  await s.click("#continueRow button");
  await s.waitFor("return !!document.querySelector('#payPanel:not(.hidden) #payExp')", { timeoutMs: 60000 });
  return page("return (await import(new URL('money/buy.js', location.href))).activeInvoice.invoiceId");
}

before(async () => {
  sandbox = await startSandbox(home, { control: true });
  sandbox.fault(`models card ${JSON.stringify(CARD)}`);
  await s.launchWithSettings({ env: appEnv(home, sandbox.vars), settings: { ...TUTORIAL_OFF, ...TERMS_ACCEPTED } });
  await pageReady();
});

after(async () => {
  await s.stop();
  sandbox?.stop();
});

describe("money", () => {
  it("without an account, + Buy credit opens the account dialog", async () => {
    assert.equal(await page("return st.account"), null);
    await s.click("[data-click='openBuy']");
    await s.waitFor("return document.getElementById('acctScrim').classList.contains('open')");
    assert.equal(await s.isOpen("buyScrim"), false);
    await s.closeSheets();
    const made = await core("account_new", { force: false });
    assert.ok(!made.error, made.error);
    await page("await refresh.refreshState()");
    assert.ok(await page("return !!st.account && st.fakePayments === false"));
  });

  // The sandbox issues whole books of 100 coins, so the credit held is a whole number of dollars.
  it("credit page: check for credit collects; redeeming $2 of 300 coins takes two steps", async () => {
    const fp = await page("return st.account.fingerprint");
    sandbox.fault(`entitlement ${fp} 300000`);
    await s.click("[data-click='openAccount']");
    await s.click("#acctBody .mrow[data-page='credit']");
    assert.equal(await text("#acctSubTitle"), "Credit");
    assert.match(await text("#acctBody .redeembox.dim"), /nothing held/);
    assert.equal(await s.run("return document.querySelector('#acctBody .redeembox button').disabled"), true);
    await clickButton("acctScrim", "Check for credit");
    await s.waitFor("return /CORVL collected/.test(document.getElementById('acctStatus').textContent)", { timeoutMs: 90000 });
    assert.equal(await acctStatus(), `+${await corvl(300000)} CORVL collected — held, funds your next message.`);
    assert.equal(await held(), 300000);
    assert.deepEqual(await s.run("const r = document.getElementById('redeemSlider'); return [r.min, r.max, r.value]"), ["1", "3", "3"]);
    assert.equal(await text("#redeemLabel"), `${await corvl(300000)} CORVL ($3 · all held)`);
    await s.run("const r = document.getElementById('redeemSlider'); r.value = '2'; r.dispatchEvent(new Event('input', { bubbles: true }))");
    assert.equal(await text("#redeemLabel"), `${await corvl(200000)} CORVL ($2)`);
    await s.shot("credit-page");

    const before = await calls("redeem");
    await clickButton("acctScrim", "Redeem");
    await s.waitFor("return /^✓ redeemed/.test(document.getElementById('acctStatus').textContent)", { timeoutMs: 120000 });
    assert.equal(await acctStatus(), `✓ redeemed ${await corvl(200000)} into your session balance`);
    assert.equal((await calls("redeem")) - before, 2);
    assert.equal(await held(), 100000);
    // The choice is forgotten: the slider is back at all held.
    assert.deepEqual(await s.run("const r = document.getElementById('redeemSlider'); return [r.max, r.value]"), ["1", "1"]);
    await s.shot("credit-after-redeem");
  });

  it("credit figures that arrive while a refresh is out (a redeem step's reply) are not replaced by the refresh's older ones", async () => {
    const seen = await page(`const out = refresh.refreshState();
      st.balance = 345000; st.held = 300000;  // as a redeem step's reply sets them, after the refresh asked
      refresh.renderBal();
      await out;
      return [st.balance, st.held, document.getElementById("heldLine").firstChild.textContent, document.getElementById("balAmt").textContent];`);
    assert.deepEqual(seen, [345000, 300000, `${await corvl(45000)} in session · ${await corvl(300000)} on this device only`, await corvl(345000)]);
    // The next refresh takes the core's figures again.
    const real = await page("await refresh.refreshState(); return [st.balance, st.held]");
    assert.equal(real[1], 100000);
  });

  it("move to another device: held credit is redeemed first, then the code; nothing held goes straight to it", async () => {
    await s.click("#acctScrim .mh.sub .mback");
    await s.click("#acctBody .mrow[data-page='migrate']");
    assert.equal(await text("#acctSubTitle"), "Move to another device");
    await s.shot("move-default");
    await clickButton("acctScrim", "Prepare migration");
    await s.waitFor("return /first redeems ALL/.test(document.getElementById('acctBody').textContent)");
    await s.shot("move-confirm");
    const before = await calls("redeem");
    await clickButton("acctScrim", "Prepare migration");
    await s.waitFor("return !!document.querySelector('#acctBody .migqr img')", { timeoutMs: 120000 });
    assert.equal((await calls("redeem")) - before, 1);
    assert.equal(await held(), 0);
    assert.ok(await s.run("const i = document.querySelector('#acctBody .migqr img'); return i.complete && i.naturalWidth > 0"));
    assert.equal((await text("#acctBody pre.phrase")).trim().split(/\s+/).length, 24);
    await s.shot("move-code");

    await clickButton("acctScrim", "Done");
    await clickButton("acctScrim", "Prepare migration");
    await clickButton("acctScrim", "Prepare migration");
    await s.waitFor("return !!document.querySelector('#acctBody .migqr img')", { timeoutMs: 60000 });
    assert.equal((await calls("redeem")) - before, 1);
    await s.click("#acctScrim .mh.sub .x");
    assert.equal(await s.run("return document.getElementById('acctBody').innerHTML"), "");
  });

  it("tiles: credit labels; with the card, the $5 tile reads coins only and takes no click", async () => {
    await openBuy();
    assert.deepEqual(await texts("#tierRow .tier b"), ["$5", "$10", "$20", "$50"]);
    assert.deepEqual(await texts("#tierRow .tier small"), ["500k", "1.0M", "2.0M", "5.0M"]);
    assert.equal(await text("#continueRow button"), "Pick an amount above");
    assert.equal(await text("#pmCardName"), "Card · Apple Pay");
    assert.equal(await s.run("return document.getElementById('pmCard').title"), "Card or Apple Pay via Mollie (EU) — opens a checkout in your browser");
    await s.click("#tierRow .tier[data-args='5']");
    assert.equal(await text("#continueRow button"), "Continue — $5 with NYM →");
    await s.shot("tiers");

    await s.click("#pmCard");
    assert.equal(await text("#continueRow button"), "Pick an amount above");
    assert.match(await buyStatus(), /^Checkout opens in your browser via Mollie \(EU\) — Card or Apple Pay\. .* From \$10\.$/);
    assert.deepEqual(await texts("#tierRow .tier small"), ["coins only", "1.0M", "2.0M", "5.0M"]);
    const at = await s.run("const r = document.querySelector(\"#tierRow .tier[data-args='5']\").getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]");
    await s.clickAt(at[0], at[1]);
    assert.equal(await s.run("return document.querySelectorAll('#tierRow .tier.sel').length"), 0);
    await s.click("#tierRow .tier[data-args='10']");
    assert.equal(await text("#continueRow button"), "Continue — $10 by card ↗");
    await s.shot("tiers-card");
    await s.click("#methodRow [data-method='nyx']");
    await closeBuy();
  });

  it("a coin invoice shows address, memo and QR; paid with the dialog closed, the next tick collects", async () => {
    await openBuy();
    const id = await raise("nyx", 5);
    assert.match(await text("#payPanel .payhead"), /^NYM · \d+ NYM$/);
    assert.match(await text("#payPanel .payval"), /\S/);
    assert.match(await text("#payPanel .payval.memo"), /^corvl-/);
    assert.ok(await s.run("const i = document.querySelector('#payPanel img.payqr'); return i.complete && i.naturalWidth > 0"));
    assert.equal(await s.run("return document.querySelectorAll('#payPanel svg').length"), 0);
    assert.equal(await buyStatus(), "● Pending — waiting for your payment. Detected automatically; you can close this and come back.");
    await s.waitFor("return /^Live · polling the Nyx chain · block #\\d+ · last poll \\d+s ago$/.test(document.getElementById('payWatch').textContent)", { timeoutMs: 60000 });
    await s.run("document.getElementById('copyMemo0').scrollIntoView({ block: 'center' })");
    await s.click("#copyMemo0");
    assert.equal(await text("#copyMemo0"), "Copied ✓");
    await until(async () => (await storedIds()).join() === id, "the raised invoice to be stored");
    await s.shot("coin-payment");

    const rail = async () => Number((await text("#balAmt")).replace(/\D/g, ""));
    const before = await rail();
    await closeBuy();
    sandbox.fault("invoice paid last");
    await until(async () => (await rail()) === before + 500000, "the paid invoice to be collected", { timeoutMs: 90000, stepMs: 250 });
    assert.equal(await held(), 500000);
    assert.deepEqual(await storedIds(), []);
    await openBuy();
    assert.deepEqual(await pendingIds(), []);
    await closeBuy();
  });

  it("a collect that fails after a payment keeps the invoice pending, says so on the sheet, and collects again", async () => {
    await openBuy();
    const id = await raise("nyx", 5);
    const before = await held();
    await sandbox.apply("fail entitlement the relay is busy");
    try {
      sandbox.fault(`invoice paid ${id}`);
      await until(async () => (await buyStatus())?.startsWith("✓ Payment received — collecting your credit failed"), "the collect to fail", { timeoutMs: 90000, stepMs: 250 });
      assert.match(await buyStatus(), /^✓ Payment received — collecting your credit failed \(.*the relay is busy.*\)\. Trying again every 10 s; the payment stays under Pending payments until its credit is in\.$/);
      assert.ok((await pendingIds()).includes(id));
      assert.ok((await storedIds()).includes(id));
      assert.equal(await held(), before);
      await s.shot("collect-failed");
    } finally {
      await sandbox.apply("fail entitlement off");
    }
    await until(async () => (await buyStatus()) === `✓ +${await corvl(500000)} CORVL collected — held, funds your next message.`, "the next try to collect", { timeoutMs: 90000, stepMs: 250 });
    assert.equal(await held(), before + 500000);
    assert.ok(!(await pendingIds()).includes(id));
    await until(async () => !(await storedIds()).includes(id), "the store to drop the collected invoice");
    await closeBuy();
  });

  it("a question dismissed while it waits behind a paid invoice's collect ends unsent, and the credit still arrives", async () => {
    await openBuy();
    const id = await raise("nyx", 5);
    const before = await held();
    await sandbox.apply("hold entitlement");
    try {
      sandbox.fault(`invoice paid ${id}`);
      await until(() => sandbox.held("entitlement") === 1, "the collect to wait at the relay", { timeoutMs: 90000 });
      await closeBuy();
      await s.typeInto("#input", "Behind the collect?");
      await s.pressKey("\uE007");
      await s.waitFor(`return !!document.querySelector("#threadCol [data-click='cancelMsg']")`);
      await s.click("#threadCol [data-click='cancelMsg']");
      await s.waitFor(`return document.querySelector("#threadCol .msg:last-child .body")?.textContent === "✕ dismissed — not sent, nothing billed.↻ Send again"`, { timeoutMs: 90000 });
    } finally {
      await sandbox.apply("release entitlement");
    }
    await until(async () => (await held()) === before + 500000, "the paid invoice's credit", { timeoutMs: 90000, stepMs: 250 });
    await until(async () => !(await storedIds()).includes(id), "the store to drop the collected invoice");
    await openBuy();
    assert.ok(!(await pendingIds()).includes(id));
    await closeBuy();
  });

  it("an invoice that expires while shown says so in the alert colour, not the success one", async () => {
    await openBuy();
    const id = await raise("nyx", 5);
    sandbox.fault(`invoice expired ${id}`);
    await until(async () => (await buyStatus())?.startsWith("Invoice expired"), "the invoice to expire", { timeoutMs: 90000, stepMs: 250 });
    assert.equal(await buyStatus(), "Invoice expired — pick an amount to try again.");
    const [shown, alert] = await s.run(`const probe = document.createElement("span");
      probe.style.color = "var(--rust)"; document.getElementById("buyScrim").append(probe);
      const want = getComputedStyle(probe).color; probe.remove();
      return [getComputedStyle(document.getElementById("buyStatus")).color, want];`);
    assert.equal(shown, alert);
    await s.shot("invoice-expired");
    assert.deepEqual(await storedIds(), []);
    await closeBuy();
  });

  it("an invoice paid or expired with the dialog open: the chooser is back unselected and Continue raises nothing", async () => {
    const ends = [
      { end: "paid", status: `✓ +${await corvl(500000)} CORVL collected — held, funds your next message.` },
      { end: "expired", status: "Invoice expired — pick an amount to try again." },
    ];
    for (const { end, status } of ends) {
      await openBuy();
      const id = await raise("nyx", 5);
      sandbox.fault(`invoice ${end} ${id}`);
      await until(async () => (await buyStatus()) === status, `the invoice to be ${end}`, { timeoutMs: 90000, stepMs: 250 });
      assert.equal(await s.run("return document.querySelectorAll('#tierRow .tier.sel').length"), 0, end);
      assert.equal(await text("#continueRow button"), "Pick an amount above", end);
      assert.equal(await visible("#payPanel"), false, end);
      await s.shot(`chooser-after-${end}`);
      // One more click on Continue raises no second invoice.
      const shown = await buyStatus();
      await s.click("#continueRow button");
      assert.equal(await buyStatus(), shown, end);
      assert.equal(await visible("#payPanel"), false, end);
      await closeBuy();
    }
  });

  // The issuer takes a book's entitlement at its first share. The program is killed right after the
  // service signed that share (its reply lost on the way): after the restart, every book is held.
  it("the program is killed at its first credential request after a payment: after a restart every book is held", async () => {
    await s.closeSheets();
    const before = await held();
    await openBuy();
    await raise("nyx", 5);
    const lost = sandbox.reported(/\[sandbox\] reply lost/);
    sandbox.fault("credential drop 1");
    sandbox.fault("invoice paid last");
    await until(() => sandbox.reported(/\[sandbox\] reply lost/) > lost, "the first share to be signed and its reply lost", { timeoutMs: 90000 });
    await s.stop({ kill: true });
    await s.launch({ env: appEnv(home, sandbox.vars), ready: false });
    await pageReady();
    // The start sequence's collect finishes the cut-short book, then withdraws the other four.
    await until(async () => (await held()) === before + 500000, "every book of the payment to be held", { timeoutMs: 180000, stepMs: 250 });
    await s.click("[data-click='openAccount']");
    await s.click("#acctBody .mrow[data-page='credit']");
    await clickButton("acctScrim", "Check for credit");
    await s.waitFor("return document.getElementById('acctStatus').textContent === 'no outstanding credit'", { timeoutMs: 90000 });
    assert.equal(await held(), before + 500000);
    await s.shot("held-after-crash");
    await s.closeSheets();
  });

  it("two quick clicks on Check for credit run one collect, whose result stays on the line", async () => {
    await s.closeSheets();
    const fp = await page("return st.account.fingerprint");
    const before = await held();
    sandbox.fault(`entitlement ${fp} 200000`);
    await s.click("[data-click='openAccount']");
    await s.click("#acctBody .mrow[data-page='credit']");
    const collects = await calls("collect");
    try {
      // The entitlement's answer held, so the second click comes while the first collect runs.
      await sandbox.apply("hold entitlement");
      try {
        await s.click("#checkCreditBtn");
        await s.click("#checkCreditBtn");
        assert.deepEqual(await s.run("const b = document.getElementById('checkCreditBtn'); return [b.textContent, b.disabled]"), ["Checking…", true]);
        await s.shot("check-credit-busy");
      } finally {
        await sandbox.apply("release entitlement");
      }
      await s.waitFor("const b = document.getElementById('checkCreditBtn'); return !!b && !b.disabled", { timeoutMs: 120000 });
      assert.equal(await acctStatus(), `+${await corvl(200000)} CORVL collected — held, funds your next message.`);
      assert.equal((await calls("collect")) - collects, 1);
      assert.equal(await held(), before + 200000);
    } finally {
      await s.closeSheets();
    }
  });

  it("an invoice reply with odd values: an id that is no text is no invoice; odd amounts and expiry show as none", async () => {
    const HOSTILE = { toString: 0, valueOf: 0 };
    const MADE_UP = /\[object Object\]|undefined|NaN|Infinity/;
    await openBuy();
    await s.run("window.__errors = []; window.addEventListener('error', (e) => window.__errors.push(String(e.message)));");
    const stored = await storedIds();
    try {
      sandbox.fault(`invoice reply ${JSON.stringify({ invoiceId: HOSTILE })}`);
      await s.click("#methodRow [data-method='nyx']");
      await s.click("#tierRow .tier[data-args='5']");
      await s.click("#continueRow button");
      await until(async () => !(await buyStatus()).startsWith("raising invoice"), "the raise to end", { timeoutMs: 60000, stepMs: 250 });
      assert.equal(await buyStatus(), "the server returned no usable invoice — pick an amount to try again.");
      const [shown, alert] = await s.run(`const probe = document.createElement("span");
        probe.style.color = "var(--rust)"; document.getElementById("buyScrim").append(probe);
        const want = getComputedStyle(probe).color; probe.remove();
        return [getComputedStyle(document.getElementById("buyStatus")).color, want];`);
      assert.equal(shown, alert, "a failure is drawn in the alert colour");
      assert.equal(await visible("#payPanel"), false);
      assert.deepEqual(await storedIds(), stored);

      // A usable id whose amounts and expiry are objects: the view reads them as none and its poll runs.
      sandbox.fault(`invoice reply ${JSON.stringify({ amountUsd: HOSTILE, amountCorvl: HOSTILE, expiresAt: HOSTILE })}`);
      await s.click("#continueRow button");
      await s.waitFor("return !!document.querySelector('#payPanel:not(.hidden) #payExp')", { timeoutMs: 60000 });
      assert.equal(await text("#payPanel .paylead"), "Pay $0.00 · 0 CORVL · expires expired");
      // The countdown rewrites its field every second.
      await s.run(`window.__ticks = 0;
        new MutationObserver(() => window.__ticks++).observe(document.getElementById("payExp"), { childList: true, characterData: true, subtree: true });`);
      await s.waitFor("return window.__ticks >= 2", { timeoutMs: 30000 });
      assert.equal(await text("#payExp"), "expired");
      await s.waitFor("return /^Live · polling the Nyx chain/.test(document.getElementById('payWatch').textContent)", { timeoutMs: 60000 });
      assert.deepEqual(await s.run("return window.__errors"), []);
      assert.doesNotMatch(await s.run("return document.getElementById('buyScrim').innerText"), MADE_UP);
      await s.shot("invoice-odd-values");
    } finally {
      sandbox.fault("invoice reply {}");
    }
    await closeBuy();
  });

  // No browser is registered for this home: the system's opener fails.
  it("a card invoice asks the system browser for its checkout, on the raise and on a resume; with none to open, the sheet says so and shows the address", async () => {
    await openBuy();
    const opened = await calls("open_external");
    const id = await raise("card", 10);
    assert.equal(await buyStatus(), "● Checking with Mollie — finish the checkout in your browser; the credit lands here on its own, usually within seconds of paying.");
    assert.match(await text("#payPanel .paylead"), /by card · expires in \d+:\d\d$/);
    await until(async () => (await calls("open_external")) === opened + 1, "the checkout to be asked for");
    await s.waitFor("return !!document.getElementById('checkoutAddr')");
    const href = await s.run("return document.querySelector('#payPanel a.btn')?.getAttribute('href')");
    assert.match(href, /^https:\/\/[^/]+\/checkout\//);
    assert.match(await text("#payPanel .paywarn"), /^The checkout did not open in your browser \(.+\)\. Open this address in a browser to pay — your credit is still picked up here automatically:$/);
    assert.equal(await text("#checkoutAddr"), href);
    assert.doesNotMatch(await text("#payPanel"), /Checkout opened/);
    await s.click("#copyCheckout");
    assert.equal(await text("#copyCheckout"), "Copied ✓");
    await s.shot("card-payment-no-browser");
    // Trying again asks once more, and still says what is true.
    await s.click("#payPanel a.btn");
    await until(async () => (await calls("open_external")) === opened + 2, "the checkout to be asked for again");
    await s.waitFor("return !!document.getElementById('checkoutAddr')");
    await closeBuy();
    await openBuy();
    await s.click(`#pendingBox .pendrow[data-id='${id}'] .pres`);
    await until(async () => (await calls("open_external")) === opened + 3, "the checkout to be asked for on the resume");
    await s.click(`#pendingBox .pendrow[data-id='${id}'] .pcancel`);
    assert.equal(await visible("#payPanel"), false);
    // The cancel's store lands before the next test writes the store itself.
    await until(async () => !(await storedIds()).includes(id), "the store to drop the cancelled invoice");
    await s.click("#methodRow [data-method='nyx']");
    await closeBuy();
  });

  it("the older in-page list moves into the store once, and only after the store took it", async () => {
    const legacy = [
      { invoiceId: "inv_legacy", amountUsd: 5, amountCorvl: 500000, expiresAt: Date.now() + 20 * 60000, options: [{ method: "NYM" }] },
      { invoiceId: "inv_gone", amountUsd: 5, amountCorvl: 500000, expiresAt: Date.now() - 1000, options: [] },
    ];
    // An unreadable store: the older list stays where it is, nothing is saved over the store.
    const storeFile = join(vaultDir, "pending.enc");
    writeFileSync(storeFile, "not a sealed record");
    {
      const loads = await calls("pending_load");
      const saves = await calls("pending_save");
      await s.reload("localStorage.setItem('corvl.pending', arguments[0]);", JSON.stringify(legacy));
      await pageReady();
      await until(async () => (await calls("pending_load")) > loads, "the failed load");
      assert.notEqual(await s.run("return localStorage.getItem('corvl.pending')"), null);
      assert.equal(await calls("pending_save"), saves);
      assert.equal(readFileSync(storeFile, "utf8"), "not a sealed record");
    }
    rmSync(storeFile);

    const blocker = join(vaultDir, "pending.json.tmp");
    mkdirSync(blocker, { recursive: true }); // the store's atomic write cannot create its temporary file
    try {
      const saves = await calls("pending_save");
      const purges = await calls("vault_purge_webdata");
      await s.reload();
      await pageReady();
      await until(async () => (await calls("pending_save")) > saves, "the failed save");
      assert.notEqual(await s.run("return localStorage.getItem('corvl.pending')"), null);
      assert.equal(await calls("vault_purge_webdata"), purges);
      assert.ok((await page("return pending.pendingEntries().map((i) => i.invoiceId)")).includes("inv_legacy"));
    } finally {
      rmSync(blocker, { recursive: true, force: true });
    }
    const purges = await calls("vault_purge_webdata");
    await s.reload();
    await pageReady();
    await until(async () => (await s.run("return localStorage.getItem('corvl.pending')")) === null, "the older key to go");
    await until(async () => (await calls("vault_purge_webdata")) > purges, "the web data purge");
    const ids = await storedIds();
    assert.ok(ids.includes("inv_legacy") && !ids.includes("inv_gone"), ids.join());
    assert.equal(ids.filter((i) => i === "inv_legacy").length, 1);
    await until(async () => (await s.run("return localStorage.getItem('corvl.tutorial')")) === "0", "the settings to come back");
  });

  it("testnet mode: one $1 tile and a testnet invoice; the faucet link only for an https value", async () => {
    sandbox.fault("models testnet true");
    sandbox.fault(`models faucetUrl ${JSON.stringify("https://faucet.example/claim")}`);
    await restart();
    assert.deepEqual(await page("return [st.serverTestnet, st.faucetUrl]"), [true, "https://faucet.example/claim"]);
    await openBuy();
    assert.deepEqual(await texts("#tierRow .tier"), ["$1100k"]);
    assert.equal(await s.run("return document.querySelector('#tierRow .tier').classList.contains('sel')"), true);
    assert.equal(await visible("#methodRow"), false);
    assert.equal(await visible("#payWith"), false);
    assert.equal(await visible("#testnetRow"), true);
    assert.equal(await text("#continueRow button"), "Continue — raise the $1 testnet invoice →");
    assert.equal(await buyStatus(), "Testnet purchase — $1, paid by the faucet. Continue to raise the invoice.");
    await s.shot("testnet");
    await s.click("#continueRow button");
    await s.waitFor("return !!document.querySelector('#payPanel:not(.hidden) .paytest')", { timeoutMs: 60000 });
    assert.equal(await s.run("return document.querySelector('#payPanel a[data-click=openLink]')?.getAttribute('href')"), "https://faucet.example/claim");
    assert.match(await text("#payPanel .paylead"), /^Pay \$1\.00 · /);
    await s.shot("testnet-invoice");
    await closeBuy();

    sandbox.fault(`models faucetUrl ${JSON.stringify("http://faucet.example/claim")}`);
    await restart();
    assert.equal(await page("return st.faucetUrl"), null);
    await openBuy();
    await s.click("#continueRow button");
    await s.waitFor("return !!document.querySelector('#payPanel:not(.hidden) .paytest')", { timeoutMs: 60000 });
    assert.equal(await s.run("return document.querySelectorAll('#payPanel a[data-click=openLink]').length"), 0);
    await closeBuy();

    sandbox.fault("models testnet false");
    await restart();
    assert.deepEqual(await page("return [st.serverTestnet, st.testnetBuy]"), [false, false]);
    await openBuy();
    assert.deepEqual(await texts("#tierRow .tier b"), ["$5", "$10", "$20", "$50"]);
    await closeBuy();
  });

  it("changes to the pending list are saved one at a time: the store ends with the latest list, whatever the first save's pace", async () => {
    // The first save is held in the page until two more entries are added behind it.
    const seen = await page(`
      const { Backend } = await import(new URL("backend.js", location.href));
      const real = Backend.pendingSave;
      const ids = ["inv_order_1", "inv_order_2", "inv_order_3"];
      const ours = (list) => list.map((i) => i.invoiceId).filter((id) => ids.includes(id));
      let onWay = 0, most = 0, release;
      const gate = new Promise((r) => (release = r));
      const sent = [];
      Backend.pendingSave = async (list) => {
        sent.push(ours(list));
        most = Math.max(most, ++onWay);
        try {
          if (sent.length === 1) await gate;
          return await real(list);
        } finally {
          onWay--;
        }
      };
      try {
        for (const id of ids) pending.addPending({ ...pending.pendingEntries()[0], invoiceId: id, expiresAt: Date.now() + 600000 });
        release();
        await pending.savePending();
        return { most, last: sent[sent.length - 1], stored: ours(await Backend.pendingLoad()) };
      } finally {
        Backend.pendingSave = real;
        release();
        for (const id of ids) pending.removePending(id);
        await pending.savePending();
      }`);
    assert.equal(seen.most, 1, "one save on its way at a time");
    assert.deepEqual(seen.last, ["inv_order_1", "inv_order_2", "inv_order_3"]);
    assert.deepEqual(seen.stored, ["inv_order_1", "inv_order_2", "inv_order_3"]);
    assert.deepEqual((await storedIds()).filter((id) => id.startsWith("inv_order_")), []);
  });

  it("pending: soonest expiry first after a restart; cancel works with the relay silent; an expired row goes", async () => {
    await openBuy();
    const a = await raise("btc", 10);
    assert.match(await text("#payPanel .payhead"), /^Bitcoin · [\d.]+ BTC$/);
    assert.equal(await s.run("return document.querySelectorAll('#payPanel .payopt').length"), 1, "no Lightning block");
    const b = await raise("nyx", 20);
    await closeBuy();
    // Stored the other way round (and without the earlier tests' entries): the display sorts by
    // expiry, not by the stored order.
    let stored = [];
    await until(async () => (stored = (await core("pending_load")).filter((i) => i.invoiceId === a || i.invoiceId === b)).length === 2,
      "both raised invoices to be stored");
    assert.deepEqual(stored.map((i) => i.invoiceId), [a, b]);
    assert.equal((await core("pending_save", { list: [...stored].reverse() })), null);
    await restart();
    await until(async () => (await page("return pending.pendingEntries().length")) === 2, "the stored list to load");
    await openBuy();
    assert.deepEqual(await pendingIds(), [a, b]);
    assert.deepEqual(await texts("#pendingBox .pcoin"), ["Bitcoin", "NYM"]);
    assert.equal(await text(`#pendingBox .pendrow[data-id='${a}'] .pamt`), `$10.00 · ${await corvl(1000000)} CORVL`);
    assert.match(await text(`#pendingBox .pendrow[data-id='${a}'] .ptime`), /^in \d+:\d\d$/);
    await s.shot("pending-list");

    // Resume b, then cancel it while the relay does not answer: the row and the view go at once.
    await s.click(`#pendingBox .pendrow[data-id='${b}'] .pres`);
    await s.waitFor("return !!document.querySelector('#payPanel:not(.hidden) #payExp')");
    sandbox.fault("relay silent");
    try {
      await s.click(`#pendingBox .pendrow[data-id='${b}'] .pcancel`);
      assert.deepEqual(await pendingIds(), [a]);
      assert.equal(await visible("#payPanel"), false);
      assert.equal(await page("return (await import(new URL('money/buy.js', location.href))).pollNow"), null);
      await until(async () => (await storedIds()).join() === a, "the store to drop the cancelled invoice");
    } finally {
      sandbox.fault("relay answer");
    }

    // An entry running out while the dialog is open leaves the list and the store.
    // Listed as drawn, in the same turn: its expiry is a timer of the page.
    const listed = await page(`pending.addPending({ ...pending.pendingEntries()[0], invoiceId: "inv_soon", expiresAt: Date.now() + 2500 }); pending.renderPending();
      return [...document.querySelectorAll("#pendingBox .pendrow")].map((r) => r.dataset.id);`);
    assert.deepEqual(listed, [a, "inv_soon"].sort((x, y) => (x === "inv_soon" ? -1 : y === "inv_soon" ? 1 : 0)));
    await until(async () => !(await pendingIds()).includes("inv_soon"), "the expired row to go", { timeoutMs: 20000 });
    await until(async () => (await storedIds()).join() === a, "the store to drop the expired invoice");
    await closeBuy();
    await s.closeSheets();
  });
});
