// The account dialog in the real window against the sandbox and the session keyring: first run,
// server choice, create, reveal, QR scan, restore, held coins, delete. Phrases stay in memory:
// assertions compare them without printing them.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { AppWindow, TERMS_ACCEPTED, TUTORIAL_OFF, appEnv, freshHome, officialBinary, sharedWindow, startSandbox } from "./harness.mjs";
import { lockKeyring, unlockKeyring } from "./keyring.mjs";

const PHRASE12 = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

const home = freshHome("account");
const walletFile = join(home.dataHome, "com.corvelline.app", "wallet.json");
const s = new AppWindow("account");
const { after, before, describe, it } = sharedWindow(s, { home });
let sandbox, serverAddress;

const shot = (name) => s.shot(name);
const click = (css) => s.click(css);
const typeInto = (css, text) => s.typeInto(css, text);
// A real click on the button of the account dialog with exactly this label.
const clickButton = (label) =>
  s.click(`//*[@id='acctScrim' or @id='qrScanBox']//button[normalize-space(.)=${JSON.stringify(label)}]`, "xpath");
const text = (css) => s.run("return document.querySelector(arguments[0])?.textContent ?? null", css);
const status = () => text("#acctStatus");
const waitStatus = (expected) =>
  s.waitFor(`return document.getElementById("acctStatus")?.textContent === ${JSON.stringify(expected)}`);
const core = (cmd, args) =>
  s.runAsync("window.__shell.core.invoke(arguments[0], arguments[1]).then(done, (e) => done({ error: String(e) }))", cmd, args ?? {});
const shownPhrase = () => s.run("return document.querySelector('#acctBody pre.phrase')?.textContent ?? null");
const isSub = () => s.run("return document.getElementById('acctCard').classList.contains('subopen')");
// Whether the dialog's status line is drawn in the theme's alert colour.
const statusInAlertColour = () => s.run(`const probe = document.createElement("span");
  probe.style.color = "var(--rust)"; document.getElementById("acctScrim").append(probe);
  const want = getComputedStyle(probe).color; probe.remove();
  return getComputedStyle(document.getElementById("acctStatus")).color === want;`);

// A group element of the stand-in scheme: the payload and the first `checkBytes` of its tagged digest.
function element(tag, payload, checkBytes) {
  const digest = createHash("sha256").update(Buffer.from([0, tag.length])).update(tag).update(payload).digest();
  return Buffer.concat([payload, digest.subarray(0, checkBytes)]).toString("hex");
}

// A wallet in the legacy plain form, which the core encrypts on its next load.
function writeLegacyWallet(fields, file = walletFile) {
  const g1 = element("g1", Buffer.alloc(32, 0x61), 16);
  const purse = JSON.stringify({
    wallet: { signatures: { sig: { h: g1, s: g1 }, v: "b".repeat(64), expiration_date_timestamp: 0, t_type: 0 }, tickets_spent: 0 },
    user: { secret_key: { sk: "c".repeat(64) }, public_key: { pk: g1 } },
    vk: { alpha: element("g2", Buffer.alloc(64, 0x64), 32), beta_g1: [], beta_g2: [] },
    coin_sigs: [], date_sigs: [], total_coins: 100, expiration_date: 0,
  });
  writeFileSync(file, JSON.stringify({ server: serverAddress, coconut_purses: [purse], ...fields }), { mode: 0o600 });
}

let created = null; // the phrase of the account made in this run (memory only)

// The page's camera, replaced on the prototype: the engine may collect and remake the wrapper of
// navigator.mediaDevices, and a method set on it alone is then gone. `realCamera` puts back the
// engine's own (CI has no camera, so it refuses).
const fakeCamera = (source) => s.run(`window.__realGetUserMedia ??= MediaDevices.prototype.getUserMedia;
  MediaDevices.prototype.getUserMedia = ${source};`);
const realCamera = () => s.run("if (window.__realGetUserMedia) MediaDevices.prototype.getUserMedia = window.__realGetUserMedia");

// A camera whose permission answers only when the test grants it. It counts the asks and keeps
// every track it handed out, so a test sees what a camera indicator would show.
const installSlowCamera = async () => {
  await s.run("window.__camera = { asked: 0, grants: [], tracks: [] }");
  await fakeCamera(`() => new Promise((resolve) => {
      window.__camera.asked += 1;
      window.__camera.grants.push(() => {
        const c = document.createElement("canvas");
        c.width = c.height = 64;
        const g = c.getContext("2d");
        g.fillStyle = "#888";
        g.fillRect(0, 0, 64, 64);
        const stream = c.captureStream(5);
        window.__camera.tracks.push(...stream.getTracks());
        resolve(stream);
      });
    })`);
};
// Grants every pending ask.
const grantCamera = () => s.run("window.__camera.grants.splice(0).forEach((grant) => grant())");
// Waits until the tracks handed out are in these states ("live", "ended"), in order.
async function waitTracks(expected) {
  const states = "return JSON.stringify(window.__camera.tracks.map((t) => t.readyState))";
  try {
    await s.waitFor(`${states} === ${JSON.stringify(JSON.stringify(expected))}`);
  } catch (e) {
    throw new Error(`the camera's tracks are ${await s.run(states)}, not ${JSON.stringify(expected)}`);
  }
}
const scanBoxShown = () => s.run("return !document.getElementById('qrScanBox').classList.contains('hidden')");
// What the page shows when a scan did not start: for a failure message.
const scanSeen = () =>
  s.run(`return { open: document.getElementById("acctScrim").className, status: document.getElementById("acctStatus")?.textContent,
    box: document.getElementById("qrScanBox").className, camera: window.__camera && { asked: window.__camera.asked, tracks: window.__camera.tracks.length } }`);
async function waitAsked(n) {
  try {
    await s.waitFor(`return window.__camera.asked >= ${n}`);
  } catch (e) {
    throw new Error(`${e.message} (${JSON.stringify(await scanSeen())})`);
  }
}
// The account dialog opened afresh on its restore form (the restore page, or the first run's form).
async function openRestoreForm() {
  await s.closeSheets();
  await click("[data-click='openAccount'].btn");
  const page = await s.run("return !!document.querySelector(\"#acctBody .mrow[data-page='restore']\")");
  if (page) await click("#acctBody .mrow[data-page='restore']");
  else await clickButton("Restore from phrase");
  await s.find("#restorePhrase");
}


before(async () => {
  sandbox = await startSandbox(home, { control: true });
  serverAddress = sandbox.vars.CORVL_SERVER_ADDRESS;
  // No server yet: the first run shows "not set".
  // With the tutorial off, the start sequence opens the dialog itself when there is no account.
  // The sandbox's provider terms were accepted before (the start would ask for them over the dialog).
  await s.launchWithSettings({
    env: appEnv(home, sandbox.vars, { without: ["CORVL_SERVER_ADDRESS"] }),
    settings: { ...TUTORIAL_OFF, ...TERMS_ACCEPTED },
  });
  await s.waitFor("return !!document.getElementById('acctScrim')?.classList.contains('open')");
  await s.runAsync("document.fonts.ready.then(() => done(true))");
});

after(async () => {
  await s.stop();
  sandbox?.stop();
});

describe("account dialog", () => {
  it("first run: the server is not set; empty and invalid addresses are refused, a valid one is saved", async () => {
    assert.equal(await isSub(), false);
    assert.equal(await text("#acctBody .astep .bad"), "not set");
    assert.equal(await text("#acctBody .astepblock.dim .warn"), "↑ set your server first");
    // This build has no built-in server: the chooser starts on the manual entry.
    assert.equal(await s.run("return document.getElementById('srvSelect').value"), "__custom__");
    await shot("first-run");

    await clickButton("Save server");
    assert.equal(await status(), "enter a server address, or pick the official server above");
    assert.ok(!(await core("e2e_calls")).includes("set_server"), "an empty field never calls the core");

    await typeInto("#srvInput", "not-an-address");
    await clickButton("Save server");
    await s.waitFor("return /^failed: /.test(document.getElementById('acctStatus').textContent)");
    assert.equal(await status(), "failed: invalid corvl-server address: the '@gateway' part is missing — copy the full address from your corvl-server");
    assert.equal(await statusInAlertColour(), true, "a failure is drawn as an error");

    await typeInto("#srvInput", `  ${serverAddress}  `);
    // Counts the dialog's redraws: the save draws it once, and again when its state refresh ends.
    await s.run(`window.__acctDraws = 0;
      new MutationObserver((records) => { window.__acctDraws += records.length; }).observe(document.getElementById("acctBody"), { childList: true });`);
    await clickButton("Save server");
    await waitStatus("server saved ✓");
    assert.equal(await statusInAlertColour(), false);
    assert.equal(await text("#acctBody .astep .ok"), "set");
    assert.equal(await s.run("return document.querySelector('#acctBody .astepblock').classList.contains('dim')"), false);
    // A saved address outside the built-in list stays in the manual field.
    assert.equal(await s.run("return document.getElementById('srvInput').value"), serverAddress);
    // The route part's overlay narrates the check of the new server; it is not the dialog's to test.
    if ((await text("#routeOvl.open .rtitle")) !== null) {
      await shot("server-check-overlay");
      await s.dismissRouteOverlay();
    }
    // The save's state refresh answers once the new server is checked; a later step must not race
    // it (its reply still has no account, and it redraws the dialog).
    await s.waitFor("return window.__acctDraws >= 2", { timeoutMs: 120000, stepMs: 250 });
    assert.equal(await status(), "server saved ✓");
    await s.dismissRouteOverlay();
  });

  it("create shows 24 words and writes the encrypted wallet; closing empties the markup", async () => {
    await clickButton("Create new account");
    await s.waitFor("return !!document.querySelector('#acctBody pre.phrase')");
    created = await shownPhrase();
    assert.equal(created.trim().split(/\s+/).length, 24);
    assert.equal(await isSub(), true);
    assert.equal(await text("#acctSubTitle"), "Recovery phrase");
    assert.equal(await text("#acctBody .lead"), "Write these 24 words down. Anyone with them can spend your balance.");
    assert.ok(existsSync(walletFile), "the wallet file appears");
    const onDisk = readFileSync(walletFile, "utf8");
    assert.ok(!onDisk.includes(created.split(" ")[0] + " " + created.split(" ")[1]), "the file holds no plain phrase");
    assert.equal(JSON.parse(onDisk).alg, "aes-256-gcm");

    // Copy: the clipboard write succeeds from the click.
    await s.run(`const cb = navigator.clipboard; const orig = cb.writeText.bind(cb); window.__copied = null;
      cb.writeText = (t) => orig(t).then(() => { window.__copied = "ok"; }, (e) => { window.__copied = "failed: " + e.name; throw e; });`);
    await click("#copyPhraseBtn");
    assert.equal(await text("#copyPhraseBtn"), "Copied ✓");
    await s.waitFor("return window.__copied !== null");
    assert.equal(await s.run("return window.__copied"), "ok");
    await shot("created-phrase");

    await click("#acctScrim .mh.sub .x");
    assert.equal(await s.run("return document.getElementById('acctScrim').classList.contains('open')"), false);
    assert.equal(await s.run("return document.getElementById('acctBody').innerHTML"), "");
    const leaked = await s.run("return document.documentElement.outerHTML.includes(arguments[0])", created);
    assert.equal(leaked, false, "no phrase left in the page after closing");
  });

  it("reveal shows the same words; the landing shows the account's short code", async () => {
    await click("[data-click='openAccount'].btn");
    const ls = await core("local_state");
    assert.match(ls.account.fingerprint, /^[0-9a-f]{4}-[0-9a-f]{4}$/);
    assert.equal(await text("#acctBody .idcard .fp"), ls.account.fingerprint);
    assert.equal(await text("#acctBody .idcard .idsub"), "session #0 · fingerprint");
    assert.equal(await text("#acctBody .mrow[data-page='server'] .pill"), "set");
    await shot("landing");
    await click("#acctBody .mrow[data-page='phrase']");
    await clickButton("Show recovery phrase");
    await s.waitFor("return !!document.querySelector('#acctBody pre.phrase')");
    assert.ok((await shownPhrase()) === created, "reveal shows the words that create showed");
    // Back to the landing forgets the phrase.
    await click("#acctScrim .mh.sub .mback");
    assert.equal(await s.run("return document.getElementById('acctBody').innerHTML.includes(arguments[0])", created), false);
  });

  it("the QR scanner reads the core's own migration code through the camera path", async () => {
    const qr = await core("account_migrate_qr");
    assert.match(qr.qr, /<\/svg>\s*$/);
    // No camera in CI: the scanner gets a stream of a canvas showing the core's SVG.
    await s.run("window.__realGetUserMedia ??= MediaDevices.prototype.getUserMedia");
    await s.runAsync(`
      const svg = arguments[0];
      const img = new Image();
      img.onload = () => {
        const c = document.createElement("canvas");
        c.width = c.height = 420;
        const g = c.getContext("2d");
        g.fillStyle = "#fff"; g.fillRect(0, 0, 420, 420); g.drawImage(img, 10, 10, 400, 400);
        window.__qrCanvas = c;
        const keep = setInterval(() => g.drawImage(img, 10, 10, 400, 400), 100);
        MediaDevices.prototype.getUserMedia = async () => c.captureStream(10);
        done(true);
      };
      img.src = URL.createObjectURL(new Blob([svg], { type: "image/svg+xml" }));`, qr.qr);
    await click("#acctBody .mrow[data-page='restore']");
    assert.equal(await s.run("return typeof window.jsQR"), "undefined", "the decoder loads only when a scan starts");
    await clickButton("Scan QR");
    try {
      await waitStatus("scanned ✓ — check the phrase, then tap Restore");
    } catch (e) {
      await shot("qr-scan-stuck");
      const seen = await s.run(`const v = document.getElementById("qrVideo");
        return { status: document.getElementById("acctStatus")?.textContent, shown: !document.getElementById("qrScanBox").classList.contains("hidden"),
                 ready: v.readyState, width: v.videoWidth, paused: v.paused, decoder: typeof window.jsQR };`);
      throw new Error(`${e.message} (${JSON.stringify(seen)})`);
    }
    const filled = await s.run("return document.getElementById('restorePhrase').value === arguments[0]", qr.mnemonic);
    assert.equal(filled, true, "the scanned phrase fills the restore field");
    assert.equal(await s.run("return document.getElementById('qrScanBox').classList.contains('hidden')"), true);
    assert.equal(await s.run("return document.getElementById('qrVideo').srcObject"), null);
    assert.equal(await s.run("return document.querySelector('script[src=\"./vendor/jsqr.js\"]') !== null && typeof window.jsQR"), "function");
    assert.deepEqual(await s.run("return window.__e2eViolations"), []);
    assert.ok(!(await core("e2e_calls")).includes("account_restore"), "a scan does not restore by itself");
    await clickButton("Cancel");
  });

  it("camera errors show their texts", async () => {
    // The real camera path: CI has no camera, so the web view refuses and the page says so.
    await realCamera();
    await clickButton("Scan QR");
    await s.waitFor("return /^camera error: /.test(document.getElementById('acctStatus').textContent)");
    assert.match(await status(), /^camera error: .+ — allow camera access$/);

    await fakeCamera(`() => Promise.reject(new DOMException("Permission denied", "NotAllowedError"))`);
    await clickButton("Scan QR");
    await waitStatus("camera error: Permission denied — allow camera access");
    assert.equal(await s.run("return document.getElementById('qrScanBox').classList.contains('hidden')"), true);
    await fakeCamera(`() => Promise.reject("no device")`);
    await clickButton("Scan QR");
    await waitStatus("camera error: no device — allow camera access");
    await shot("camera-error");
  });

  it("the dialog closed while the camera permission is pending (after one or two “Scan QR”): no track stays live", async () => {
    const closers = [
      { clicks: 2, close: () => click("#acctScrim .mh.sub .x") },
      { clicks: 1, close: () => s.clickAt(8, 400) },  // the dim area around the dialog
    ];
    for (const [i, { clicks, close }] of closers.entries()) {
      await installSlowCamera();
      await openRestoreForm();
      for (let n = 0; n < clicks; n++) await clickButton("Scan QR");
      await waitAsked(1);
      await close();
      assert.equal(await s.isOpen("acctScrim"), false, `close ${i}`);
      await grantCamera();
      await waitTracks(["ended"]);  // granted after the close: stopped at once
      assert.equal(await s.run("return window.__camera.asked"), 1, `close ${i}: one camera for the clicks`);
      assert.equal(await scanBoxShown(), false);
      assert.equal(await s.run("return document.getElementById('qrVideo').srcObject"), null);
    }

    // The scanner is not stuck: the next scan asks again, shows the camera, and its Cancel ends it.
    await openRestoreForm();
    await clickButton("Scan QR");
    await waitAsked(2);
    await grantCamera();
    await waitTracks(["ended", "live"]);
    await s.waitFor("return !document.getElementById('qrScanBox').classList.contains('hidden')");
    await shot("qr-scan-live");
    await click("#qrScanBox [data-click='stopQrScan']");
    await waitTracks(["ended", "ended"]);
    assert.equal(await scanBoxShown(), false);
  });

  it("restore: an empty or invalid phrase is refused, a valid one gives its short code", async () => {
    await typeInto("#restorePhrase", " ");
    await clickButton("Restore");
    assert.equal(await status(), "Enter a phrase first.");
    await typeInto("#restorePhrase", "abandon abandon about");
    await clickButton("Restore");
    await waitStatus("Restore failed: that is not a valid recovery phrase — check the words and their order");
    const before = (await core("local_state")).account.fingerprint;
    await typeInto("#restorePhrase", `  ${PHRASE12.toUpperCase().replace(/ /g, "   ")} `);
    await clickButton("Restore");
    await waitStatus("restored ✓");
    const after = (await core("local_state")).account.fingerprint;
    assert.notEqual(after, before);
    assert.equal((await core("account_reveal")).mnemonic, PHRASE12, "stored in its normal form");
    await click("#acctScrim .mh.sub .mback");
    assert.equal(await text("#acctBody .idcard .fp"), after);
  });

  it("restore while coins are held asks \"Discard held & restore\" and then restores", async () => {
    writeLegacyWallet({ mnemonic: PHRASE12 });
    assert.equal((await core("local_state")).held, 100000);
    await click("#acctBody .mrow[data-page='restore']");
    await typeInto("#restorePhrase", created);
    await clickButton("Restore");
    await s.waitFor("return !!document.querySelector('#acctBody [data-click=\"doAccountRestore\"][data-args=\"true\"]')");
    assert.equal(await text("#acctBody [data-args='true']"), "Discard held & restore");
    assert.equal(await s.run("return document.getElementById('restorePhrase')"), null);
    await shot("held-restore-confirm");
    await clickButton("Discard held & restore");
    await waitStatus("restored ✓");
    assert.ok((await core("account_reveal")).mnemonic === created, "the kept phrase was restored");
    assert.equal((await core("local_state")).held, 0);
  });

  it("delete asks first and returns to the first-run view", async () => {
    await click("#acctScrim .mh.sub .mback");
    await click("#acctBody .mrow[data-page='danger']");
    await clickButton("Delete account");
    assert.match(await text("#acctBody .warn"), /^Deleting wipes the recovery phrase AND any coins/);
    await clickButton("Yes, delete");
    await waitStatus("account deleted");
    assert.equal(await isSub(), false);
    assert.match(await text("#acctBody .lead"), /^Two quick steps/);
    assert.equal((await core("local_state")).account, null);
    await shot("deleted");
  });

  it("first run with held coins: create and restore refusals offer their confirmation", async () => {
    writeLegacyWallet({});
    await clickButton("Create new account");
    await s.waitFor("return !!document.querySelector('#acctBody [data-click=\"doAccountNew\"][data-args=\"true\"]')");
    assert.equal(await text("#acctBody [data-args='true']"), "Discard held & create");
    await shot("first-run-held-create");
    await clickButton("Cancel");

    await clickButton("Restore from phrase");
    await typeInto("#restorePhrase", PHRASE12);
    await clickButton("Restore");
    await s.waitFor("return !!document.querySelector('#acctBody [data-click=\"doAccountRestore\"][data-args=\"true\"]')");
    await clickButton("Discard held & restore");
    await waitStatus("restored ✓");
    assert.equal((await core("local_state")).held, 0);

    await click("#acctBody .mrow[data-page='danger']");
    await clickButton("Delete account");
    await clickButton("Yes, delete");
    await waitStatus("account deleted");
    // A click on the dim area closes the dialog.
    await s.cmd("POST", "/actions", {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
        { type: "pointerMove", origin: "viewport", x: 8, y: 400 }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }] }],
    });
    assert.equal(await s.run("return document.getElementById('acctScrim').classList.contains('open')"), false);
    assert.deepEqual(await s.run("return window.__e2eViolations"), []);
  });
});

describe("update sheet during a scan", () => {
  it("the update sheet rising while the camera permission is pending leaves no track live", async () => {
    // The first-run form: the server's save asks the server again, which now wants a newer app.
    await installSlowCamera();
    await openRestoreForm();
    assert.equal(await s.run("return !!document.getElementById('srvInput')"), true);
    await clickButton("Scan QR");
    await waitAsked(1);
    sandbox.fault("version refuse on");
    try {
      await clickButton("Save server");
      await s.waitFor("return document.getElementById('updScrim').classList.contains('open')", { timeoutMs: 150000, stepMs: 250 });
      await grantCamera();
      await waitTracks(["ended"]);
      assert.equal(await scanBoxShown(), false);
      assert.equal(await s.run("return document.getElementById('qrVideo').srcObject"), null);
      await shot("update-sheet-over-scan");
    } finally {
      sandbox.fault("version refuse off");
    }
  });
});

describe("official server", () => {
  it("a build with a built-in server sets it on a first start and offers it when another server does not answer", async () => {
    const binary = officialBinary();
    await s.stop();
    await s.launchWithSettings({
      binary, env: appEnv(freshHome("account-official"), sandbox.vars, { without: ["CORVL_SERVER_ADDRESS"] }),
      settings: { ...TUTORIAL_OFF, ...TERMS_ACCEPTED },
    });
    await s.waitFor("return !!document.getElementById('acctScrim')?.classList.contains('open')");
    // Nothing stored: the built-in server is the one in use, and the chooser says so.
    await s.waitFor("return document.getElementById('srvSelect')?.value === 'k0'");
    assert.equal(await text("#acctBody .astep .ok"), "set");
    await s.waitFor(`return document.getElementById("mixChipText").textContent === "Mixnet connected"`);

    // Another server (the official one's gateway as its identity) that nobody answers for, while
    // the official relay answers: the check must not fall back to the official server's addresses.
    const [client, gateway] = serverAddress.split("@");
    const other = `${gateway}.${client.split(".")[1]}@${gateway}`;
    await s.run("const sel = document.getElementById('srvSelect'); sel.value = '__custom__'; sel.dispatchEvent(new Event('change', { bubbles: true }));");
    await typeInto("#srvInput", other);
    await clickButton("Save server");
    // The card and its buttons read in one look: the automatic retry redraws them.
    const buttons = await s.waitFor(`if (document.getElementById('routeTitleEl')?.textContent !== 'Server not answering') return null;
      return [...document.querySelectorAll("#routeBtns .btn")].map((b) => b.textContent);`, { timeoutMs: 150000, stepMs: 250 });
    assert.deepEqual(buttons, ["Try again", "Use official server", "Close"]);
    await shot("offer-official-server");
    assert.equal((await core("local_state")).server, other, "the silent server stays the saved one");
    await click("#routeBtns [data-click='useOfficialServer']");
    await s.waitFor("return document.getElementById('price').textContent === 'server is alive ✓'", { timeoutMs: 90000, stepMs: 250 });
    assert.equal(await s.isOpen("routeOvl"), false);
    assert.equal(await s.run("return document.getElementById('srvSelect')?.value"), "k0");
  });
});

describe("locked keyring", () => {
  it("a keyring locked at start is named and offers no new account; unlocked, the account and its balance come back", async () => {
    const h = freshHome("account-locked");
    mkdirSync(join(h.dataHome, "com.corvelline.app"), { recursive: true, mode: 0o700 });
    writeLegacyWallet({ mnemonic: PHRASE12 }, join(h.dataHome, "com.corvelline.app", "wallet.json"));
    await s.stop();
    await s.launchWithSettings({ env: appEnv(h, sandbox.vars), settings: { ...TUTORIAL_OFF, ...TERMS_ACCEPTED } });
    await s.waitFor("return /^account .+ · session #0$/.test(document.getElementById('acctLine')?.textContent)", { timeoutMs: 90000 });
    const line = await text("#acctLine");
    const balance = await text("#balAmt");
    assert.notEqual(balance, "0", "the held coins count");
    await s.stop();

    lockKeyring();
    try {
      await s.launch({ env: appEnv(h, sandbox.vars), ready: false });
      await s.waitFor("return document.readyState === 'complete' && !!window.__shell");
      await s.waitFor("return document.getElementById('acctLine')?.textContent === 'account locked — unlock the system keyring'", { timeoutMs: 90000 });
      assert.equal(await text("#balAmt"), "—");
      if (!(await s.isOpen("acctScrim"))) await click("[data-click='openAccount']");
      await s.waitFor("return /key store is locked/.test(document.getElementById('acctBody').textContent)");
      assert.match(await text("#acctBody"), /^Your account is on this device, but its key store is locked\./);
      assert.deepEqual(await s.run("return [...document.querySelectorAll('#acctBody button, #acctBody select')].map((b) => b.textContent)"), []);
      assert.equal(await s.run("return document.body.textContent.includes('Create new account')"), false);
      await shot("keyring-locked");
    } finally {
      await unlockKeyring();
    }
    // Back without a restart.
    await s.waitFor(`return document.getElementById("acctLine").textContent === ${JSON.stringify(line)}`, { timeoutMs: 90000, stepMs: 250 });
    assert.equal(await text("#balAmt"), balance);
    await s.waitFor("return !!document.querySelector('#acctBody .idcard .fp')");
    assert.ok(!(await core("e2e_calls")).includes("account_new"));
    await shot("keyring-unlocked");
  });
});

describe("damaged wallet file", () => {
  it("a truncated wallet file is named on screen with its kept copy, which holds the file as it was", async () => {
    const h = freshHome("account-damaged");
    const folder = join(h.dataHome, "com.corvelline.app");
    mkdirSync(folder, { recursive: true, mode: 0o700 });
    const file = join(folder, "wallet.json");
    writeLegacyWallet({ mnemonic: PHRASE12 }, file);
    const cut = readFileSync(file).subarray(0, 300);  // cut short in the middle of its purse
    writeFileSync(file, cut, { mode: 0o600 });
    await s.stop();
    await s.launchWithSettings({ env: appEnv(h, sandbox.vars), settings: { ...TUTORIAL_OFF, ...TERMS_ACCEPTED } });
    await s.waitFor("return /^wallet file unreadable — /.test(document.getElementById('acctLine')?.textContent)", { timeoutMs: 90000 });
    const kept = readdirSync(folder).filter((n) => /^wallet\.corrupt\.\d+\.json$/.test(n));
    assert.equal(kept.length, 1, readdirSync(folder).join(", "));
    assert.deepEqual(readFileSync(join(folder, kept[0])), cut);
    assert.equal(await text("#acctLine"), `wallet file unreadable — kept as ${kept[0]} · open Account & recovery`);
    assert.equal(await text("#balAmt"), "—");
    if (!(await s.isOpen("acctScrim"))) await click("[data-click='openAccount']");
    await s.waitFor("return /could not be read/.test(document.getElementById('acctBody').textContent)");
    assert.equal(await text("#acctBody .warn code"), join(folder, kept[0]));
    assert.match(await text("#acctBody .warn"), /Coins held on this device may be only in that file: keep it\./);
    await shot("wallet-damaged");
    // A later refresh finds no wallet file and still names the kept copy.
    assert.equal(await s.runAsync(`import(new URL("shell/refresh.js", location.href))
      .then((m) => m.refreshState()).then(() => done(true), (e) => done(String(e)))`), true);
    assert.equal(await text("#acctLine"), `wallet file unreadable — kept as ${kept[0]} · open Account & recovery`);
  });

  it("the kept copy is named again at every start until an account is created, then only on the credit page; the copy stays as it was", async () => {
    const h = freshHome("account-damaged-restart");
    const folder = join(h.dataHome, "com.corvelline.app");
    mkdirSync(folder, { recursive: true, mode: 0o700 });
    const file = join(folder, "wallet.json");
    writeLegacyWallet({ mnemonic: PHRASE12 }, file);
    const cut = readFileSync(file).subarray(0, 300);
    writeFileSync(file, cut, { mode: 0o600 });
    const start = async () => {
      await s.stop();
      await s.launch({ env: appEnv(h, sandbox.vars), ready: false });
      await s.waitFor("return document.readyState === 'complete' && !!window.__shell");
    };
    await s.stop();
    await s.launchWithSettings({ env: appEnv(h, sandbox.vars), settings: { ...TUTORIAL_OFF, ...TERMS_ACCEPTED } });
    await s.waitFor("return /^wallet file unreadable — /.test(document.getElementById('acctLine')?.textContent)", { timeoutMs: 90000 });
    const kept = readdirSync(folder).filter((n) => /^wallet\.corrupt\.\d+\.json$/.test(n));
    assert.equal(kept.length, 1, readdirSync(folder).join(", "));
    const line = `wallet file unreadable — kept as ${kept[0]} · open Account & recovery`;
    // The next starts find no wallet file, only the kept copy in the folder.
    for (let run = 0; run < 2; run++) {
      await start();
      await s.waitFor(`return document.getElementById('acctLine')?.textContent === ${JSON.stringify(line)}`, { timeoutMs: 90000 });
      assert.equal(await text("#balAmt"), "—");
      if (!(await s.isOpen("acctScrim"))) await click("[data-click='openAccount']");
      await s.waitFor("return /could not be read/.test(document.getElementById('acctBody').textContent)");
      assert.equal(await text("#acctBody .warn code"), join(folder, kept[0]));
    }
    await shot("wallet-damaged-next-start");
    await clickButton("Create new account");
    await s.waitFor("return /^account .+ · session #0$/.test(document.getElementById('acctLine')?.textContent)", { timeoutMs: 90000 });
    assert.equal(await s.run("return /could not be read/.test(document.getElementById('acctBody').textContent)"), false);
    // Nothing is held in the new wallet; the credit page names the kept copy, not "everything is in your balance".
    await s.closeSheets();
    await click("[data-click='openAccount']");
    await click("#acctBody .mrow[data-page='credit']");
    await s.waitFor("return !!document.getElementById('nothingHeld')");
    assert.equal(await text("#nothingHeld"), `no coins in this wallet — a damaged wallet file set aside as ${kept[0]} may still hold some: keep it`);
    await shot("wallet-damaged-credit-page");
    await s.closeSheets();
    await start();
    await s.waitFor("return /^account .+ · session #0$/.test(document.getElementById('acctLine')?.textContent)", { timeoutMs: 90000 });
    assert.equal(await s.run("return document.body.textContent.includes('could not be read') || document.body.textContent.includes('wallet file unreadable')"), false);
    assert.deepEqual(readFileSync(join(folder, kept[0])), cut);
    assert.deepEqual(readdirSync(folder).filter((n) => n.startsWith("wallet.corrupt.")), kept);
  });
});
