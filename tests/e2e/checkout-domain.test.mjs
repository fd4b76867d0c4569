// A program built with another card checkout domain (corvelline-card-domain, beside the usual one):
// the core and the page both take the domain from the build, so that domain's checkout opens in the
// system browser and one on the default domain does not.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";

import { AppWindow, TERMS_ACCEPTED, TUTORIAL_OFF, appEnv, bin, fakeBrowser, freshHome, startSandbox, until } from "./harness.mjs";

const OTHER_DOMAIN = "cards.example.net";  // CORVL_OTHER_CARD_DOMAIN of the build
const binary = join(dirname(bin), "corvelline-card-domain");
const home = freshHome("checkout-domain");
const browser = fakeBrowser(home);
const s = new AppWindow("checkout-domain");
let sandbox;

const CARD = { enabled: true, minUsd: 10, methods: [{ id: "creditcard", label: "Card" }] };
const core = (cmd, args) =>
  s.runAsync("window.__shell.core.invoke(arguments[0], arguments[1]).then(done, (e) => done({ error: String(e) }))", cmd, args ?? {});
const opened = () => (existsSync(browser.opened) ? readFileSync(browser.opened, "utf8").split("\n").filter(Boolean) : []);
const checkoutHref = () => s.run("return document.querySelector('#payPanel a.btn')?.getAttribute('href') ?? null");

async function openBuy() {
  await s.click("[data-click='openBuy']");
  await s.waitFor("return document.getElementById('buyScrim').classList.contains('open')");
}
async function raiseCard() {
  await openBuy();
  await s.click("#methodRow [data-method='card']");
  await s.click("#tierRow .tier[data-args='10']");
  await s.click("#continueRow button");
  await s.waitFor("return !!document.querySelector('#payPanel:not(.hidden) #payExp')", { timeoutMs: 60000 });
  return s.runAsync("import(new URL('money/buy.js', location.href)).then((m) => done(m.activeInvoice.invoiceId))");
}
async function closeBuy() {
  await s.click("#buyScrim .mh .x");
  await s.waitFor("return !document.getElementById('buyScrim').classList.contains('open')");
}

before(async () => {
  if (!existsSync(binary)) throw new Error(`${binary} is not built (scripts/build.sh builds it)`);
  sandbox = await startSandbox(home, { control: true });
  sandbox.fault(`models card ${JSON.stringify(CARD)}`);
  await s.launchWithSettings({
    env: { ...appEnv(home, sandbox.vars), XDG_CONFIG_HOME: browser.config },
    binary,
    settings: { ...TUTORIAL_OFF, ...TERMS_ACCEPTED },
  });
  await s.ready();
  await s.catalogueLoaded();
  await s.closeSheets();
  const made = await core("account_new", { force: false });
  assert.ok(!made.error, made.error);
  await s.runAsync("import(new URL('shell/refresh.js', location.href)).then((r) => r.refreshState()).then(() => done(true))");
});

after(async () => {
  await s.stop();
  sandbox?.stop();
});

describe("a build with another card checkout domain", () => {
  it("opens that domain's checkout, and not one on the default domain", async () => {
    sandbox.fault(`invoice card-domain ${OTHER_DOMAIN}`);
    const id = await raiseCard();
    const link = `https://pay.${OTHER_DOMAIN}/checkout/${id}`;
    assert.equal(await checkoutHref(), link);
    await until(() => opened().length === 1, "the checkout to be opened");
    assert.deepEqual(opened(), [link]);
    await s.waitFor("return /^Checkout opened in your browser\\./.test(document.querySelector('#payPanel p')?.textContent)");
    assert.equal(await s.run("return document.getElementById('checkoutAddr')"), null);
    await s.shot("checkout-other-domain");
    await closeBuy();

    // The server's link on the default domain is refused by both checks of this build.
    sandbox.fault("invoice card-domain build");
    const foreign = await raiseCard();
    assert.equal(await checkoutHref(), null);
    assert.equal(await s.run("return document.querySelector('#payPanel .payhint')?.textContent ?? null"),
      "The checkout link is missing — cancel this payment and try again.");
    await s.shot("checkout-default-domain-refused");
    await closeBuy();
    await openBuy();
    await s.click(`#pendingBox .pendrow[data-id='${foreign}'] .pcancel`);
    // Resuming the first invoice opens its own checkout again; nothing else was opened meanwhile.
    await s.click(`#pendingBox .pendrow[data-id='${id}'] .pres`);
    await until(() => opened().length === 2, "the checkout to be opened again");
    assert.deepEqual(opened(), [link, link]);
    await closeBuy();
  });
});
