// The page shell in the real window against the sandbox network: first start and tutorial,
// themes across a restart, the settings dialog, the title bar and the phone layout.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, relative } from "node:path";

import { AppWindow, ELEMENT, appEnv, fakeBrowser, freshHome, repo, sharedWindow, startSandbox, until } from "./harness.mjs";

// A first start: a data folder and HOME of our own, the sandbox network as the only peer.
const home = freshHome("shell");
const s = new AppWindow("page-shell");
const { after, before, describe, it } = sharedWindow(s, { home });
let sandbox;
let env;
const fault = (command) => sandbox.fault(command);

const launch = () => s.launch({ env });
const shot = (name) => s.shot(name);
const click = (css) => s.click(css);
const pressKey = (key) => s.pressKey(key);

// Drags the mouse by dx pixels from the middle of the element matching css.
async function dragBy(css, dx) {
  const el = await s.find(css);
  await s.cmd("POST", "/actions", {
    actions: [{
      type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
      actions: [
        { type: "pointerMove", origin: { [ELEMENT]: el[ELEMENT] }, x: 0, y: 0 },
        { type: "pointerDown", button: 0 },
        { type: "pointerMove", origin: "pointer", x: Math.round(dx / 2), y: 0, duration: 60 },
        { type: "pointerMove", origin: "pointer", x: dx - Math.round(dx / 2), y: 0, duration: 60 },
        { type: "pointerUp", button: 0 },
      ],
    }],
  });
}
// The tutorial's step counter reads `n`.
const tutAt = (n) => s.waitFor(`return document.getElementById("tutCount").textContent === "Step ${n} of 5"`);

const isOpen = (id) => s.isOpen(id);
const text = (id) => s.run(`return document.getElementById(${JSON.stringify(id)}).textContent`);
const stored = (key) => s.run("return localStorage.getItem(arguments[0])", key);

async function noPolicyViolations() {
  assert.deepEqual(await s.violations(), []);
}

// Every page module in the source tree: public/**/*.js outside public/test.
function pageModules(dir = join(repo, "public")) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return e.name === "test" ? [] : pageModules(path);
    return e.name.endsWith(".js") ? [`/${relative(join(repo, "public"), path)}`] : [];
  });
}

before(async () => {
  sandbox = await startSandbox(home, { control: true });
  env = appEnv(home, sandbox.vars);
  await launch();
  await s.waitFor("return document.getElementById('tutScrim').classList.contains('open')");
});

after(async () => {
  await s.stop();
  sandbox?.stop();
});

describe("page shell", () => {
  // A module missing from the asset table fails here, as a test of its own.
  it("every page module is in the asset table and served as a script", async () => {
    const types = await s.runAsync(
      `Promise.all(arguments[0].map((p) => fetch(p).then((r) => [p, r.headers.get("content-type")], (e) => [p, String(e)])))
         .then(done, (e) => done(String(e)));`,
      pageModules(),
    );
    assert.ok(Array.isArray(types) && types.length > 20, JSON.stringify(types));
    assert.deepEqual(types.filter(([, t]) => !/javascript/.test(t || "")), [], "every page module is served as a script");
  });

  it("the start sequence calls the core in its order", async () => {
    const calls = await s.runAsync("window.__shell.core.invoke('e2e_calls').then(done, (e) => done(String(e)))");
    const firstRoute = calls.indexOf("mixnet_route");
    assert.ok(firstRoute > 0, JSON.stringify(calls));
    // The sandbox names the server, so no built-in server is set; no account, so no collect.
    // The vault's init and its listing both read the list: repeats count once. Once open, the vault
    // takes the conversations an ended page could not store (`vault_unsaved`).
    const steps = calls.slice(0, firstRoute + 1).filter((c, i, all) => c !== all[i - 1]);
    assert.deepEqual(steps, ["set_mixnet_perf", "vault_list", "vault_unsaved", "local_state", "state", "mixnet_route"]);
    assert.ok(!calls.includes("collect") && !calls.includes("set_server"));
  });

  it("first start: the tutorial shows once the route is up and walks through its five steps", async () => {
    assert.equal(await s.run("return document.body.classList.contains('native')"), true);
    assert.match(await text("appVer"), /^v0\.4\.6 \(juniper\)$/);
    const seen = [];
    for (let step = 1; step <= 5; step++) {
      await tutAt(step);
      seen.push([await text("tutCount"), await text("tutTitle"), await text("tutNextBtn")]);
      await shot(`tutorial-step-${step}`);
      if (step < 5) await click("#tutNextBtn");
    }
    assert.deepEqual(seen.map((r) => r[0]), [1, 2, 3, 4, 5].map((n) => `Step ${n} of 5`));
    assert.deepEqual(seen.map((r) => r[1]), ["Welcome to Corvelline", "Create your account", "Choose a server", "Buy some credit", "Start chatting"]);
    assert.deepEqual(seen.map((r) => r[2]), ["Next", "Next", "Next", "Next", "Get started"]);

    await pressKey("\uE014"); // Right Arrow on the last step stays there
    assert.equal(await text("tutCount"), "Step 5 of 5");
    await pressKey("\uE012"); // Left Arrow
    assert.equal(await text("tutCount"), "Step 4 of 5");

    // Drags: 40 px stays under the threshold (max(46, 18 % of the strip)), 120 px goes back a step.
    await dragBy("#tutView", 40);
    assert.equal(await text("tutCount"), "Step 4 of 5");
    await dragBy("#tutView", 120);
    await tutAt(3);

    await click("[data-click='tutSkip'].btn");
    assert.equal(await isOpen("tutScrim"), false);
    assert.equal(await stored("corvl.tutorial"), "0");
    // With the tutorial gone the start asks for the selected model's provider terms, once.
    await s.waitFor("return document.getElementById('termsScrim').classList.contains('open')");
    await click("#termsAgree");
    await click("#termsAccept");
    assert.equal(await isOpen("termsScrim"), false);
    assert.ok(Object.keys(JSON.parse(await stored("corvl.termsAccepted"))).length > 0);
    await noPolicyViolations();
  });

  it("the title bar takes presses for the window drag; the status chip takes clicks", async () => {
    const hits = await s.run(`
      const at = (el) => { const r = el.getBoundingClientRect(); return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2); };
      return { wordmark: at(document.querySelector(".wordmark")).id, chip: at(document.getElementById("mixChip")).closest("#mixChip") !== null };`);
    assert.deepEqual(hits, { wordmark: "titlebar", chip: true });
  });

  it("the settings dialog drills into its pages and reports each change", async () => {
    await click("[data-click='openSettings'].btn");
    assert.equal(await isOpen("setScrim"), true);
    assert.equal(await s.run("return document.getElementById('devRow').classList.contains('hidden')"), true);
    await shot("settings");

    await click("#setScrim [data-page='eff']");
    assert.equal(await s.run("return document.querySelector('#setScrim .subtitle').textContent"), "Efficiency");
    await s.run("const sl = document.getElementById('ctxSlider'); sl.value = 3; sl.dispatchEvent(new Event('input', { bubbles: true })); sl.dispatchEvent(new Event('change', { bubbles: true }));");
    assert.equal(await text("setStatus"), "Saved — sending full history as context, from your next message.");
    assert.equal(JSON.parse(await stored("corvl.prune")).ctxPairs, 999);
    await shot("settings-efficiency");

    await click("#setScrim .mh.sub .mback");
    await click("#setScrim [data-page='guard']");
    await click("#swGuard");
    assert.equal(await text("setStatus"), "Privacy guard disabled.");
    assert.equal(JSON.parse(await stored("corvl.guard")).enabled, false);

    await click("#setScrim .mh.sub .mback");
    await click("#setScrim [data-page='general']");
    await click("#swTut");
    assert.equal(await text("setStatus"), "tutorial on");
    assert.equal(await stored("corvl.tutorial"), "1");
    await click("#swTut");
    assert.equal(await stored("corvl.tutorial"), "0");

    // Replay works although the tutorial was already shown in this run.
    await click("[data-click='tutShow'].btn");
    assert.equal(await isOpen("tutScrim"), true);
    assert.equal(await isOpen("setScrim"), false);
    await tutAt(1);
    // A click on the dim area skips it.
    await s.cmd("POST", "/actions", {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
        { type: "pointerMove", origin: "viewport", x: 20, y: 700 }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }] }],
    });
    assert.equal(await isOpen("tutScrim"), false);
    await noPolicyViolations();
  });

  it("four themes switch from the settings and the choice survives a restart; the tutorial stays seen", async () => {
    for (const theme of ["B", "E", "A", "F"]) {
      await click("[data-click='openSettings'].btn");
      await click("#setScrim [data-page='appearance']");
      await click(`[data-theme-pick='${theme}']`);
      assert.equal(await text("setStatus"), "theme saved");
      if (theme === "F") await shot("settings-appearance");
      await click("#setScrim .mh.sub .x");
      assert.equal(await s.run("return document.documentElement.dataset.theme"), theme);
      await shot(`theme-${theme}`);
    }
    await s.stop();
    await launch();
    assert.equal(await s.run("return document.documentElement.dataset.theme"), "F");
    // The start decides on the tutorial when the connecting screen gives way to the brand mark.
    await s.waitFor("return !!document.querySelector('#threadCol .logomark')");
    await s.runAsync("requestAnimationFrame(() => requestAnimationFrame(() => done(true)))");
    assert.equal(await isOpen("tutScrim"), false, "the tutorial shows only on the first start");
    await noPolicyViolations();
  });

  it("the phone layout: one column, drawer over the conversation, bottom sheets", async () => {
    // What the early script does on a small touch screen: force the phone rule on.
    await s.run(`
      for (const sheet of document.styleSheets) for (const rule of sheet.cssRules)
        if (rule.media && /max-width:\\s*700px/.test(rule.media.mediaText)) rule.media.appendMedium("(min-width: 0px)");
      document.documentElement.setAttribute("data-phone", "1");`);
    // Without an account the start opens the account sheet; this test is about the layout behind it.
    await s.run("document.querySelectorAll('.scrim.open').forEach((el) => el.classList.remove('open'))");
    await s.waitFor("return getComputedStyle(document.querySelector('.tb .hamb')).display !== 'none'");
    await shot("phone");
    await click(".tb .hamb");
    await s.waitFor("return document.body.classList.contains('railopen')");
    await shot("phone-drawer");
    await click("[data-click='openSettings'].btn");
    assert.equal(await s.run("return document.body.classList.contains('railopen')"), false, "opening a sheet closes the drawer");
    await s.waitFor("return document.getElementById('setScrim').classList.contains('open')");
    await shot("phone-settings");
    await noPolicyViolations();
  });

  // Last: the gate leaves nothing else usable.
  it("a refused version: only the update sheet responds, its link goes to the system browser", async () => {
    const browser = fakeBrowser(home);
    fault("version refuse on");
    await s.stop();
    await s.launch({ env: { ...env, XDG_CONFIG_HOME: browser.config } });
    await s.waitFor("return document.getElementById('updScrim').classList.contains('open')");
    assert.match(await text("updText"), /^This version of Corvelline \(0\.4\.6 \(juniper\)\) is no longer accepted by the server\. Please install 9\.0\.0 or newer, then open the app again\.$/);
    assert.equal(await text("updLink"), "https://corvelline.example/download");
    // The start opens the account sheet without an account: it is behind the gate and takes nothing.
    const outside = await s.run(`
      const gate = document.getElementById("updScrim");
      const rest = [...document.body.children].filter((el) => el !== gate && el.tagName !== "SCRIPT");
      document.getElementById("input").focus();
      const at = (el) => { const r = el.getBoundingClientRect(); return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2); };
      return { inert: rest.filter((el) => !el.inert).map((el) => el.id), focused: document.activeElement?.id || "",
               chip: gate.contains(at(document.getElementById("mixChip"))),
               qrAbove: Number(getComputedStyle(document.getElementById("qrScanBox")).zIndex) < Number(getComputedStyle(gate).zIndex) };`);
    assert.deepEqual(outside, { inert: [], focused: "", chip: true, qrAbove: true });
    await shot("update-gate");
    await click("#updLink");
    await until(() => existsSync(browser.opened) && readFileSync(browser.opened, "utf8").trim(), "the system browser to be asked");
    assert.equal(readFileSync(browser.opened, "utf8"), "https://corvelline.example/download\n");
    assert.ok((await s.invoke("e2e_calls")).value.includes("open_external"));
    fault("version refuse off");
    await noPolicyViolations();
  });
});
