// A first start against a server that sends odd values: a catalogue with entries that are not
// models and a card offer whose figures are objects that make String() and Number() throw. The
// page starts, offers the valid models, draws the payment choices and shows no made-up figure or
// text; and before an account exists, a question after the terms sheet says what comes first.
import assert from "node:assert/strict";

import { AppWindow, TUTORIAL_OFF, appEnv, freshHome, sharedWindow, startSandbox } from "./harness.mjs";

const home = freshHome("hostile");
const s = new AppWindow("hostile");
const { after, before, describe, it } = sharedWindow(s, { home });
let sandbox;

const HOSTILE = { toString: 0, valueOf: 0 };
const FREE = { model: "demo-free", label: "Demo (free)", vendor: "Sandbox", kind: "text", tier: "free", rate: { in: 0, out: 0 },
  trainsOnInput: false, retentionDays: 0, acceptsImages: false };
const CATALOGUE = [null, 5, "demo-free", [FREE], { ...FREE, model: HOSTILE, label: "Broken" }, { label: "No id" }, FREE,
  { model: "demo-odd", label: HOSTILE, vendor: HOSTILE, kind: HOSTILE, tier: "free", rate: { in: HOSTILE, out: "x", image: HOSTILE } }];
const CARD = { enabled: true, minUsd: HOSTILE, methods: [null, { label: HOSTILE }, { id: "ideal", label: "iDEAL" }] };

const text = (css) => s.run("return document.querySelector(arguments[0])?.textContent ?? null", css);
const shownText = () => s.run("return document.body.innerText");
// What no screen may show: a value drawn in place of the one that was not there.
const MADE_UP = /\[object Object\]|undefined|NaN|Infinity/;

before(async () => {
  sandbox = await startSandbox(home, { control: true });
  sandbox.fault(`models catalogue ${JSON.stringify(CATALOGUE)}`);
  sandbox.fault(`models card ${JSON.stringify(CARD)}`);
  await s.launchWithSettings({ env: appEnv(home, sandbox.vars), settings: TUTORIAL_OFF });
  await s.ready();
});

after(async () => {
  await s.stop();
  sandbox?.stop();
});

describe("a server with odd values", () => {
  it("starts with the valid models; the picker lists only those, by their id where the name is not a text", async () => {
    await s.catalogueLoaded();
    await s.closeSheets();
    await s.waitFor("return !document.body.innerText.includes('Connecting to Corvelline server')");
    assert.equal(await text("#modelVendor"), "Sandbox");
    await s.click("#modelChip");
    await s.waitFor("return document.getElementById('modelMenu').classList.contains('open')");
    const rows = await s.run("return [...document.querySelectorAll('#modelMenu .mitem .l1')].map((e) => e.firstChild.textContent).sort()");
    assert.deepEqual(rows, ["Demo (free)", "demo-odd"]);
    assert.doesNotMatch(await shownText(), MADE_UP);
    await s.shot("picker");
    await s.click("#modelChip");
  });

  it("without an account, Send after accepting the terms opens the account dialog and says so", async () => {
    await s.run(`const input = document.getElementById("input");
      input.value = "Hello there"; input.dispatchEvent(new Event("input", { bubbles: true }));`);
    await s.click("#sendBtn");
    await s.waitFor("return document.getElementById('termsScrim').classList.contains('open')");
    assert.equal(await text("#price"), "accept the provider's terms — your message sends right after");
    await s.click("#termsAgree");
    await s.click("#termsAccept");
    await s.waitFor("return document.getElementById('acctScrim').classList.contains('open')");
    assert.equal(await text("#price"), "an account is needed first — create or restore one, then send");
    assert.equal(await s.run("return document.querySelectorAll('#threadCol .msg').length"), 0);
    assert.equal(await s.run("return document.getElementById('input').value"), "Hello there");
    await s.shot("account-first");
    await s.closeSheets();
  });

  it("the buy dialog offers the card by its one readable method, from the default minimum", async () => {
    const made = await s.runAsync(
      `window.__shell.core.invoke("account_new", { force: false }).then(() => import(new URL("shell/refresh.js", location.href)))
         .then((r) => r.refreshState()).then(() => done(true), (e) => done(String(e)))`
    );
    assert.equal(made, true);
    await s.closeSheets();
    await s.click("[data-click='openBuy']");
    await s.waitFor("return document.getElementById('buyScrim').classList.contains('open')");
    assert.equal(await text("#pmCardName"), "iDEAL");
    await s.click("#methodRow [data-method='card']");
    await s.waitFor("return /From \\$10\\./.test(document.getElementById('buyScrim').innerText)");
    assert.doesNotMatch(await s.run("return document.getElementById('buyScrim').innerText"), MADE_UP);
    await s.shot("buy-card");
  });
});
