// The mixnet route's page parts in the real window against the sandbox network: the connecting
// screen, the reconnect overlay and its failure cards, a dropped route, the connection sheet,
// the entry-gateway picker and the timing settings. Faults go to the sandbox on its standard input.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { AppWindow, TERMS_ACCEPTED, TUTORIAL_OFF, appEnv, freshHome, sharedWindow, startSandbox, until } from "./harness.mjs";

const home = freshHome("route");
const s = new AppWindow("route");
let sandbox;

const fault = (command) => sandbox.fault(command);
const shot = (name) => s.shot(name);
const click = (css) => s.click(css);
const typeInto = (css, text) => s.typeInto(css, text);
const text = (id) => s.run(`return document.getElementById(${JSON.stringify(id)})?.textContent ?? null`);
const isOpen = (id) => s.isOpen(id);
const chip = () => text("mixChipText");
const pathClass = () => s.run("return document.getElementById('routePath').className");
// The chip also carries the state refresh's own texts for a moment; wait for the route's.
const waitChip = (want) => s.waitFor(`return document.getElementById("mixChipText").textContent === ${JSON.stringify(want)}`);

// Records the overlay's console lines as they appear (time and text), every countdown text with
// the number of connects begun so far, and every "mixnet-phase" event.
const RECORDER = `
  window.__route = { lines: [], hints: [], attempts: [], phases: [] };
  window.__shell.event.listen("mixnet-phase", (p) => window.__route.phases.push(p));
  const t0 = Date.now();
  new MutationObserver(() => {
    const rows = document.querySelectorAll("#routeCons .cl");
    rows.forEach((r, i) => { if (!r.dataset.seen) { r.dataset.seen = "1"; window.__route.lines.push({ at: Date.now() - t0, row: r }); } });
    const h = document.getElementById("routeHint")?.textContent;
    if (h && window.__route.hints[window.__route.hints.length - 1] !== h) {
      window.__route.hints.push(h);
      window.__route.attempts.push(window.__route.phases.filter((p) => p.step === "keys").length);
    }
  }).observe(document.getElementById("routeOvl"), { childList: true, subtree: true, characterData: true });`;
// The network closes the client's links; the dead link fails the request (once the sandbox has
// read the command).
async function dropRoute() {
  fault("close-links");
  await until(async () => !(await s.invoke("mixnet_ping")).ok, "a ping over the closed links to fail");
}
const recorded = () => s.run(`return { lines: window.__route.lines.map((l) => ({ at: l.at, text: l.row.textContent })), hints: window.__route.hints }`);

async function rebuildFromSheet() {
  await click("#mixChip");
  assert.equal(await isOpen("connScrim"), true);
  await click("#connFoot .btn.primary");
}

// Every switch a test of this file may leave set when it fails.
const CLEARED = ["release all", "refuse off", "relay answer", "delay topology 0", "directory up"];

before(async () => {
  sandbox = await startSandbox(home, { control: true });
  // The first connect stays in its gateway handshake until the test has seen it connecting.
  await sandbox.apply("hold handshake");
  await s.launch({ env: appEnv(home, sandbox.vars), ready: false });
  await s.waitFor("return document.readyState === 'complete' && !!window.__shell");
});

after(async () => {
  await s.stop();
  sandbox?.stop();
});

// After a failed test the next one starts from a fresh program in a fresh home, as the first test
// leaves it: the tutorial skipped, the terms accepted, the route up and the recorder installed.
async function restart() {
  for (const line of CLEARED) await sandbox.apply(line);
  await s.stop();
  await s.launchWithSettings({ env: appEnv(freshHome("route-again"), sandbox.vars), settings: { ...TUTORIAL_OFF, ...TERMS_ACCEPTED } });
  await s.ready();
  await s.waitFor("return !!document.querySelector('#threadCol .logomark') && !document.getElementById('routeOvl').classList.contains('open')", { timeoutMs: 120000 });
  await waitChip("Mixnet connected");
  await s.closeSheets();
  await s.run(RECORDER);
}
// A test of the shared window: a failure is reported once and restarts the window for the next.
const { it: step } = sharedWindow(s, { restart });

describe("mixnet route", () => {
  step("a slow first connect: four timed lines, the fifth waits for the route, then the brand mark", async () => {
    // The fifth line is typed out and keeps its cursor while the connect still runs.
    await s.waitFor("const l = document.querySelector('#connCons .cl:nth-child(5)'); return !!l && l.textContent.endsWith('…') && !!l.querySelector('.cur')");
    const lines = await s.run("return [...document.querySelectorAll('#connCons .cl')].map((r) => r.textContent)");
    assert.deepEqual(lines, [
      "Generating encryption keys…✓", "Starting Nym client…✓", "Connecting to entry gateway…✓",
      "Activating cover traffic…✓", "Connecting to Corvelline server…",
    ]);
    // The start's state request waits for the same route: its "connecting" text may hold the chip.
    // On a loaded machine that request may give up first and the chip then names its error.
    await s.waitFor(`return /^(Mixnet connecting…|connecting over the mixnet…|core · .+)$/.test(document.getElementById("mixChipText").textContent)`);
    assert.equal(await s.run("return document.getElementById('routePath').className"), "path connecting");
    await shot("connecting");
    await sandbox.apply("release handshake");
    await s.waitFor("return !!document.querySelector('#connCons .connmark')");
    assert.equal(await s.run("return document.querySelector('#connCons .cl:nth-child(5)').textContent"), "Connecting to Corvelline server…✓");
    await shot("connected-mark");
    await s.waitFor("return !!document.querySelector('#threadCol .logomark')");
    assert.equal(await pathClass(), "path on");
    // The glow travels from "you" to "model": the hops in order, whatever lies between them.
    assert.deepEqual(await s.run("return [...document.querySelectorAll('#routePath .hop')].map((h) => [h.textContent.replace(/[^a-z]/g, ''), getComputedStyle(h.querySelector('i')).animationDelay])")
      .then((hops) => hops.map(([name, delay]) => `${name.replace(/^(entry|exit).*/, "$1")} ${delay}`)),
      ["you 0s", "entry 0.13s", "mix 0.26s", "mix 0.39s", "mix 0.52s", "exit 0.65s", "model 0.78s"]);
    await waitChip("Mixnet connected");
    assert.notEqual(await text("entryLbl"), "", "the entry hop shows its flag");
    await s.waitFor("return document.getElementById('tutScrim').classList.contains('open')");
    await click("[data-click='tutSkip'].btn");
    // Then the start asks for the selected model's provider terms, once.
    await s.waitFor("return document.getElementById('termsScrim').classList.contains('open')");
    await click("#termsAgree");
    await click("#termsAccept");
    assert.equal(await isOpen("termsScrim"), false);
    await shot("brand-mark");
    await s.run(RECORDER);
  });

  step("the connection sheet is a snapshot of the route; a rebuild is narrated step by step as the core reports it", async (t) => {
    fault("delay topology 2500");
    await click("#mixChip");
    const rows = await s.run("return Object.fromEntries([...document.querySelectorAll('#connBody .crow')].map((r) => [r.children[0].textContent, r.children[1].textContent]))");
    assert.equal(rows.Status, "connected · 5 hops");
    assert.equal(rows["Session identity"], "new · under a minute");
    assert.equal(rows["Cover traffic"], "on · 0.10 Mbps");
    assert.equal(rows["Mixing delay"], "15 ms per hop");
    assert.equal(rows["Last round-trip"], "—");
    // A flag and the hop's label; without flag glyphs the country letters stand once.
    assert.match(rows["Entry gateway"], /^(\S+ \S+|[A-Z]{2})$/u);
    assert.doesNotMatch(rows["Entry gateway"], /^([A-Z]{2}) \1$/);
    await shot("connection-sheet");
    // The server check's ping is held until the console has typed every line: the overlay closes
    // 1.4 s after the route is online, whatever it is still typing.
    await sandbox.apply("hold ping");
    t.after(() => sandbox.apply("release ping"));
    await click("#connFoot .btn.primary");
    assert.equal(await isOpen("connScrim"), false);
    await s.waitFor("return document.getElementById('routeOvl').classList.contains('open')");
    assert.equal(await text("routeTitleEl"), "Reconnecting to the mixnet");
    assert.equal(await text("routeWhyEl"), "Rebuilding the route on request — new session identity, about 10 s.");
    await s.waitFor("return document.querySelectorAll('#routeCons .cl').length >= 3");
    await s.waitFor("return /^Reconnecting · \\d+ s$/.test(document.getElementById('mixChipText').textContent)");
    await shot("overlay");
    await s.waitFor(`const rows = [...document.querySelectorAll("#routeCons .cl")];
      return rows.length === 5 && rows.slice(0, 4).every((r) => r.querySelector(".mk")) && rows[4].textContent.endsWith("…")`);
    await sandbox.apply("release ping");
    await s.waitFor("return !!document.querySelector('#routeCons .connmark')");
    // The last lines finish typing before they are stamped. The overlay closes 1.4 s after "online"
    // and stops a line still being typed (slow timers on a loaded machine): then the last line is
    // checked as far as it got.
    const ended = await s.waitFor(`const rows = [...document.querySelectorAll("#routeCons .cl")];
      if (rows.length > 0 && rows.every((r) => r.querySelector(".mk"))) return "stamped";
      return document.getElementById("routeOvl").classList.contains("open") ? null : "closed";`);
    const { lines } = await recorded();
    const texts = lines.map((l) => l.text);
    const want = [
      "Generating encryption keys…✓", "Starting Nym client…✓", "Connecting to entry gateway…✓",
      "Activating cover traffic…✓", "Checking the server is alive…✓",
    ];
    const shown = texts.map((t) => t.replace(/ · .*…/, "…"));
    if (ended === "closed" && !shown[4]?.endsWith("✓")) {
      assert.deepEqual(shown.slice(0, 4), want.slice(0, 4));
      assert.ok(shown.length === 5 && want[4].startsWith(shown[4]), shown.join(" | "));
    } else {
      assert.deepEqual(shown, want);
    }
    assert.match(texts[2], /^Connecting to entry gateway · .+…✓$/, "the gateway line names the gateway");
    assert.ok(lines[3].at - lines[2].at >= 2000, `cover started when the slow build ended (${lines[3].at - lines[2].at} ms)`);
    await s.waitFor("return !document.getElementById('routeOvl').classList.contains('open')");
    assert.equal(await pathClass(), "path on");
    await waitChip("Mixnet connected");
    assert.match(await text("price"), /^route rebuilt · \d+ s · new session identity$/);
    fault("delay topology 0");
  });

  step("a refusing gateway: “Mixnet offline”, its buttons and a retry countdown from 15; the poll recovers once it accepts", async () => {
    fault("refuse on");
    await s.run("window.__route.hints = []; window.__route.attempts = []; window.__route.phases = []");
    await rebuildFromSheet();
    // Read in one go: the route poll's next check (2.5 s later) opens the overlay anew.
    const card = await s.waitFor(`
      if (document.getElementById('routeTitleEl')?.textContent !== 'Mixnet offline') return null;
      return { buttons: [...document.querySelectorAll("#routeBtns .btn")].map((b) => b.textContent), why: document.getElementById("routeWhyEl").textContent,
               chip: document.getElementById("mixChipText").textContent, secs: document.getElementById("routeSecsEl").textContent,
               failed: document.getElementById("routeCard").classList.contains("failed") };`, { stepMs: 50 });
    await shot("failure-card");
    assert.deepEqual(card.buttons, ["Try again", "Pick another gateway", "Close"]);
    assert.match(card.why, /^mixnet connect failed: /);
    assert.equal(card.chip, "Mixnet offline — tap to retry");
    assert.match(card.secs, /^tried for \d+ s$/);
    assert.equal(card.failed, true);
    // The connect's failure and the check's failure are two reports of one failure: the back-off
    // takes one step for them (a later attempt of the route poll takes the next).
    await s.waitFor("return window.__route.phases.some((p) => p.step === 'failed' && p.srv === false)");
    const { hints, attempts } = await s.run("return { hints: window.__route.hints, attempts: window.__route.attempts }");
    assert.equal(hints[0], "Retrying automatically in 15 s");
    const firstAttempt = hints.filter((h, i) => attempts[i] <= 1);
    assert.ok(firstAttempt.every((h) => Number(/\d+/.exec(h)[0]) <= 15), hints.join(" | "));
    fault("refuse off");
    await waitChip("Mixnet connected");
    await s.waitFor("return !document.getElementById('routeOvl').classList.contains('open')");
  });

  step("a silent relay server: “Server not answering”; the route stays up and the automatic retry clears the card", async () => {
    fault("relay silent");
    await rebuildFromSheet();
    // The state reply taught the app the server's other addresses: each is probed (15 s) before it gives up.
    // The card read in one look: the automatic retry redraws it.
    const card = await s.waitFor(`if (document.getElementById('routeTitleEl')?.textContent !== 'Server not answering') return null;
      return { buttons: [...document.querySelectorAll("#routeBtns .btn")].map((b) => b.textContent), why: document.getElementById("routeWhyEl").textContent };`,
    { timeoutMs: 90000, stepMs: 250 });
    assert.deepEqual(card.buttons, ["Try again", "Close"], "no gateway button, no official server to offer");
    assert.match(card.why, /^the route is fine — the server at .+ did not answer through the mixnet/);
    await shot("server-not-answering");
    await s.waitFor("return /^Retrying automatically in \\d+ s$/.test(document.getElementById('routeHint')?.textContent)");
    await s.run("document.getElementById('price').textContent = ''; window.__route.phases = []");
    fault("relay answer");
    // The next poll finds the route live and the chip says so; the countdown's retry asks the
    // server again over the same route and its check closes the card.
    await waitChip("Mixnet connected");
    await s.waitFor("return !document.getElementById('routeOvl').classList.contains('open')", { timeoutMs: 90000, stepMs: 250 });
    await waitChip("Mixnet connected");
    assert.equal(await text("price"), "server is alive ✓");
    const steps = await s.run("return window.__route.phases.map((p) => p.step)");
    assert.ok(steps.includes("reuse") && !steps.includes("keys"), steps.join(" "));
  });

  step("a relay too slow for pings while a chat waits: the retry asks the server again, the chat completes on the same route", async (t) => {
    await waitChip("Mixnet connected");
    await s.waitFor("return !document.getElementById('routeOvl').classList.contains('open')");
    const server = (await s.invoke("local_state")).value.server;
    await s.run("document.getElementById('price').textContent = ''; window.__route.phases = []; window.__chat = null");
    fault("relay late 25000");
    // The chat's reply waits at the sandbox until the retry has been seen.
    await sandbox.apply("hold chat");
    t.after(() => sandbox.apply("release chat"));
    // A server check over the live route (nothing waits yet): it finds the server silent.
    assert.equal((await s.invoke("set_server", { address: server })).ok, true);
    await s.waitFor("return document.getElementById('routeTitleEl')?.textContent === 'Server not answering'", { timeoutMs: 150000, stepMs: 250 });
    // A question goes out and waits for its (late) answer while the countdown runs out.
    await s.run(`window.__shell.core.invoke("chat", { model: "demo-free", messages: [{ role: "user", content: "still there?" }], maxTokens: 16,
        free: true, live: false, bigReply: false, thinkingBudget: null, retry: false, imageSize: null })
      .then((v) => (window.__chat = { ok: true, text: v.text }), (e) => (window.__chat = { ok: false, error: String(e?.message ?? e) }));`);
    const since = await s.run("return window.__route.phases.length");
    await until(() => sandbox.held("chat") === 1, "the chat to wait at the relay");
    await s.waitFor(`return window.__route.phases.slice(${since}).some((p) => p.step === "reuse" || p.step === "keys")`, { timeoutMs: 90000, stepMs: 250 });
    assert.equal(await s.run("return window.__chat"), null, "the retry did not end the waiting chat");
    fault("relay answer");
    await sandbox.apply("release chat");
    const chat = await s.waitFor("return window.__chat", { timeoutMs: 120000, stepMs: 250 });
    assert.deepEqual(chat, { ok: true, text: "Sandbox reply to: still there?" });
    await s.waitFor("return !document.getElementById('routeOvl').classList.contains('open')", { timeoutMs: 90000, stepMs: 250 });
    await waitChip("Mixnet connected");
    assert.equal(await text("price"), "server is alive ✓");
    const steps = await s.run("return window.__route.phases.map((p) => p.step)");
    assert.ok(!steps.includes("keys"), `the route kept its session identity: ${steps.join(" ")}`);
  });

  step("a route dropped by the network is rebuilt without any user action once traffic finds it gone; quietly after a Close", async () => {
    await s.run(`window.__chips = []; new MutationObserver(() => window.__chips.push(document.getElementById("mixChipText").textContent))
      .observe(document.getElementById("mixChipText"), { childList: true, characterData: true, subtree: true });`);
    const before = (await s.invoke("mixnet_route")).value;
    assert.equal(before.live, true);
    await s.run("document.getElementById('price').textContent = ''");
    await dropRoute();
    await s.waitFor("return window.__chips.some((t) => /^Reconnecting · \\d+ s$/.test(t))");
    // Closed during the rebuild: the rebuild goes on without the overlay.
    await s.dismissRouteOverlay();
    assert.equal(await isOpen("routeOvl"), false);
    await waitChip("Mixnet connected");
    assert.equal(await isOpen("routeOvl"), false);
    assert.equal((await s.invoke("mixnet_route")).value.live, true);
    assert.match(await text("price"), /^route rebuilt · \d+ s · new session identity$/);
  });

  step("a Close pressed as the rebuilt route comes online quiets only that rebuild: the next one has its overlay", async () => {
    await waitChip("Mixnet connected");
    // Close is pressed the moment the overlay draws its done mark, before it closes by itself.
    await s.run(`window.__closedAtOnline = false;
      const watch = new MutationObserver(() => {
        if (!document.querySelector("#routeCons .connmark")) return;
        watch.disconnect();
        document.querySelector("#routeBtns [data-click='routeDismiss']").click();
        window.__closedAtOnline = true;
      });
      watch.observe(document.getElementById("routeOvl"), { childList: true, subtree: true });`);
    await dropRoute();
    await s.waitFor("return window.__closedAtOnline", { timeoutMs: 120000, stepMs: 250 });
    await waitChip("Mixnet connected");
    await dropRoute();
    await s.waitFor("return document.getElementById('routeOvl').classList.contains('open')", { timeoutMs: 120000, stepMs: 50 });
    await waitChip("Mixnet connected");
    await s.waitFor("return !document.getElementById('routeOvl').classList.contains('open')", { timeoutMs: 90000, stepMs: 250 });
  });

  step("the picker lists the sandbox's gateways, filters them, shows markup as text and sets the next connect's gateway", async (t) => {
    const listed = await s.invoke("list_entry_gateways");
    assert.equal(listed.ok, true);
    const all = listed.value;
    await click("#hopEntry");
    assert.equal(await isOpen("gwScrim"), true);
    await s.waitFor("return /entry gateways$/.test(document.getElementById('gwStatus').textContent)");
    assert.equal(await text("gwStatus"), `${all.length} entry gateways`);
    assert.equal(await s.run("return document.querySelectorAll('#gwList .gwrow').length"), all.length + 1);
    assert.equal(await s.run("return document.querySelector('#gwList .gwrow .gwcc').textContent"), "AUTO");
    assert.equal(await s.run("return document.querySelector('#gwList .gwrow').classList.contains('sel')"), true);

    await typeInto("#gwFilter", "bold");
    assert.equal(await text("gwStatus"), `${all.length} entry gateways · 1 match “bold”`);
    const bold = await s.run("const n = document.querySelectorAll('#gwList .gwrow')[1].querySelector('.gwname'); return { text: n.textContent, tags: n.querySelectorAll('b').length }");
    assert.deepEqual({ text: bold.text.startsWith("<b>bold</b> gateway"), tags: bold.tags }, { text: true, tags: 0 });
    await typeInto("#gwFilter", "brien");
    assert.match(await s.run("return document.querySelectorAll('#gwList .gwrow')[1].querySelector('.gwname').textContent"), /^O'Brien <&> "quotes"/);
    // "sandbox" typed on a Russian layout.
    await typeInto("#gwFilter", "ыфтвищч");
    const named = all.filter((g) => /sandbox/i.test(`${g.moniker} ${g.host}`)).length;
    assert.equal(await text("gwStatus"), `${all.length} entry gateways · ${named} match “ыфтвищч” (read as “sandbox”)`);
    await typeInto("#gwFilter", "");
    await click("#gwOptHost");
    const ipOnly = all.filter((g) => !g.host || /^\d{1,3}(\.\d{1,3}){3}$/.test(g.host) || g.host.includes(":")).length;
    assert.equal(await text("gwStatus"), `${all.length} entry gateways · ${ipOnly} hidden`);
    await click("#gwOptHost");
    await typeInto("#gwFilter", "de");
    await shot("picker");

    const target = all.find((g) => g.country === "SE" && g.host);
    await typeInto("#gwFilter", target.host);
    const since = await s.run("return window.__route.phases.length");
    // Every status text from here on: the rebuild the switch starts writes over the first at once.
    await s.run(`window.__prices = [];
      new MutationObserver(() => window.__prices.push(document.getElementById("price").textContent))
        .observe(document.getElementById("price"), { childList: true, characterData: true, subtree: true });`);
    const said = (status) => s.waitFor(`return window.__prices.includes(${JSON.stringify(status)})`);
    // The rebuild's server check is held until the overlay has typed the chosen gateway's line: it
    // closes 1.4 s after the route is online, whatever it is still typing.
    const full = `Connecting to entry gateway · SE · ${target.host}…`;
    const lineCount = await s.run("return window.__route.lines.length");
    await sandbox.apply("hold ping");
    t.after(() => sandbox.apply("release ping"));
    await click(`#gwList .gwrow[data-id="${target.id}"]`);
    await s.waitFor("return !document.getElementById('gwScrim').classList.contains('open')");
    await said("entry gateway set — reconnects on next message");
    await s.waitFor(`return window.__route.lines.slice(${lineCount}).some((l) => l.row.textContent.startsWith(${JSON.stringify(full)}))`);
    await sandbox.apply("release ping");
    // The switch drops the client; the poll's route check connects through the chosen gateway (the
    // overlay it opens may close again between two looks, so the lines it typed are checked below).
    await until(
      async () =>
        (await s.invoke("mixnet_route")).value?.entry?.id === target.id &&
        // The route can be live before the page has the connect's phases: wait for its gateway step too.
        (await s.run(`return window.__route.phases.slice(${since}).some((p) => p.step === "gateway" && String(p.detail).includes(${JSON.stringify(target.host)}))`)) &&
        !(await s.run("return document.getElementById('routeOvl').classList.contains('open')")),
      "the route through the chosen gateway, with the overlay closed"
    );
    const route = await s.invoke("mixnet_route");
    assert.equal(route.value.entry.id, target.id);
    assert.equal(route.value.chosen, target.id);
    assert.match(await text("entryLbl"), /^(🇸🇪|SE)$/u);
    const { lines } = await recorded();
    // The overlay closes 1.4 s after "online" even when a line is still being typed (slow timers on
    // a loaded machine, sometimes stopped inside the country), so the line is checked as far as it
    // got: whatever was typed after the step is the chosen gateway's.
    const typed = (l) => l.text.replace(/[✓✗]$/u, "");
    assert.ok(lines.some((l) => full.startsWith(typed(l)) && typed(l).length > "Connecting to entry gateway · ".length),
      `the overlay names the chosen gateway: ${lines.map((l) => l.text).join(" | ")}`);

    await click("#hopEntry");
    await s.waitFor("return document.querySelectorAll('#gwList .gwrow').length > 1");
    assert.equal(await s.run(`return document.querySelector('#gwList .gwrow[data-id="${target.id}"]').textContent.endsWith("● active")`), true);
    await click("#gwList .gwrow[data-id='']");
    await said("entry gateway set to automatic");
    assert.equal((await s.invoke("mixnet_route")).value.chosen, null);
  });

  step("a gateway change and then a ping: the request's own rebuild closes the overlay once the route is live", async () => {
    const all = (await s.invoke("list_entry_gateways")).value;
    const target = all.find((g) => g.country === "DE" && g.host);
    await s.run("document.getElementById('price').textContent = ''; window.__route.lines = []");
    // Just after a route poll, so that the ping's connect rebuilds the route, not the poll's route check.
    const polls = async () => (await s.invoke("e2e_calls")).value.filter((c) => c === "mixnet_route").length;
    const seen = await polls();
    await until(async () => (await polls()) > seen, "the next route poll");
    const ping = await s.runAsync(`const core = window.__shell.core;
      core.invoke("set_entry_gateway", { id: arguments[0] }).then(() => core.invoke("mixnet_ping"))
        .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }));`, target.id);
    assert.equal(ping.ok, true, ping.e);
    await s.waitFor("return !document.getElementById('routeOvl').classList.contains('open')");
    await waitChip("Mixnet connected");
    const { lines } = await recorded();
    assert.ok(lines.some((l) => l.text.startsWith("Activating cover traffic")), lines.map((l) => l.text).join(" | "));
    assert.match(await text("price"), /^route rebuilt · \d+ s · new session identity$/);
    assert.equal((await s.invoke("mixnet_route")).value.entry.id, target.id);
    // Back to automatic: the route check that the next route query starts rebuilds it.
    await s.invoke("set_entry_gateway", { id: null });
    await until(async () => (await s.invoke("mixnet_route")).value.live, "the rebuilt route");
    await s.waitFor("return !document.getElementById('routeOvl').classList.contains('open') && document.getElementById('mixChipText').textContent === 'Mixnet connected'");
  });

  step("back from a pause: 2 s only polls, 15 s pings the live route, 25 s rebuilds it and names the pause", async () => {
    await s.waitFor("return !document.getElementById('routeOvl').classList.contains('open')");
    await waitChip("Mixnet connected");
    // The window is not really hidden: the page's visibility state is, with the hide dated `ms` back.
    const away = (ms) => s.run(`
      const real = Date.now;
      Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
      Date.now = () => real.call(Date) - arguments[0];
      try { document.dispatchEvent(new Event("visibilitychange")); } finally { Date.now = real; }
      delete document.visibilityState;
      document.dispatchEvent(new Event("visibilitychange"));`, ms);
    const calls = async (name) => (await s.invoke("e2e_calls")).value.filter((c) => c === name).length;
    await s.run(`window.__ovlOpened = false; new MutationObserver(() => { if (document.getElementById("routeOvl").classList.contains("open")) window.__ovlOpened = true; })
      .observe(document.getElementById("routeOvl"), { attributes: true });`);

    const resumes = await calls("app_resumed");
    const polls = await calls("mixnet_route");
    await away(2000);
    await until(async () => (await calls("mixnet_route")) > polls, "the route poll after a short pause");
    assert.equal(await calls("app_resumed"), resumes, "a short pause does not reach the core");

    await away(15000);
    await until(async () => (await calls("app_resumed")) > resumes, "the liveness check");
    await waitChip("Mixnet connected");
    await click("#mixChip");
    const rtt = await s.run("return [...document.querySelectorAll('#connBody .crow')].find((r) => r.children[0].textContent === 'Last round-trip').children[1].textContent");
    assert.match(rtt, /^\d+\.\d s$/, "the ping's round trip is shown");
    await click("#connScrim .mh .x");
    assert.equal(await s.run("return window.__ovlOpened"), false, "a live route needs no overlay");

    await away(25000);
    await s.waitFor("return document.getElementById('routeOvl').classList.contains('open')");
    assert.equal(await text("routeWhyEl"), "The app was paused in the background for 25 s, so the anonymous route was dropped — on purpose: a paused route would be a fixed, traceable address. A fresh one takes about 10 s.");
    await s.waitFor("return !document.getElementById('routeOvl').classList.contains('open')");
    await waitChip("Mixnet connected");
    assert.equal(await calls("app_resumed"), resumes + 2);
  });

  step("the picker draws at most 300 of a longer directory", async () => {
    // The sandbox publishes 48 entry gateways; a longer list is answered in the page's bridge instead.
    await s.run(`
      const many = Array.from({ length: 450 }, (_, i) => ({ id: "Big" + String(i).padStart(4, "0") + "gatewayidentity", country: "CH", host: "gw" + i + ".example", ips: ["10.0.0." + (i % 250)], moniker: "", entry: true }));
      window.__manyGateways = (e) => {
        const m = JSON.parse(e.detail);
        if (m.cmd !== "list_entry_gateways") return;
        e.stopImmediatePropagation();
        setTimeout(() => document.dispatchEvent(new CustomEvent("corvl-bridge:reply", { detail: JSON.stringify({ id: m.id, ok: true, value: JSON.stringify(many) }) })));
      };
      window.addEventListener("corvl-bridge:call", window.__manyGateways, true);`);
    try {
      await s.waitFor("return !document.getElementById('routeOvl').classList.contains('open')");
      await click("#hopEntry");
      await s.waitFor("return /entry gateways/.test(document.getElementById('gwStatus').textContent)");
      assert.equal(await text("gwStatus"), "450 entry gateways · showing first 300");
      assert.equal(await s.run("return document.querySelectorAll('#gwList .gwrow').length"), 301);
      await typeInto("#gwFilter", "gw1");
      assert.equal(await text("gwStatus"), "450 entry gateways · 111 match “gw1”");
      await click("#gwScrim .mh .x");
    } finally {
      await s.run("window.removeEventListener('corvl-bridge:call', window.__manyGateways, true)");
    }
  });

  step("timing settings: sliders from the stored record, a release stores and pushes, reset goes back", async () => {
    await click("[data-click='openSettings'].btn");
    await click("#setScrim [data-page='net']");
    const vals = await s.run("return ['mpCover', 'mpMix', 'mpSend'].map((id) => document.getElementById(id).value).concat(document.getElementById('mpCont').checked)");
    assert.deepEqual(vals, ["10", "15", "100", true]);
    assert.deepEqual([await text("coverVal"), await text("mixVal"), await text("sendVal")], ["0.10 Mbps", "15 ms", "1.02 Mbps"]);
    await shot("timing");
    await s.run("const sl = document.getElementById('mpSend'); sl.value = 200; sl.dispatchEvent(new Event('input', { bubbles: true })); sl.dispatchEvent(new Event('change', { bubbles: true }));");
    assert.equal(await text("sendVal"), "1.93 Mbps");
    assert.equal(await text("setStatus"), "mixing 15 ms · reconnecting…");
    assert.deepEqual(JSON.parse(await s.run("return localStorage.getItem('corvl.mixperf2')")), { coverMs: 193, mixMs: 15, sendMs: 10, continuous: true });
    // The change reconnects the route, and the reconnect overlay may open above the sheet at any
    // moment: the sheet's buttons are pressed through the page from here on.
    const press = (css) => s.run("document.querySelector(arguments[0]).click()", css);
    await press("[data-click='resetMixPerf']");
    assert.equal(await text("coverVal"), "· 0.10 Mbps");
    assert.equal(await text("setStatus"), "reset to recommended · reconnecting…");
    assert.equal(await s.run("return document.getElementById('mpSend').value"), "100");
    assert.deepEqual(JSON.parse(await s.run("return localStorage.getItem('corvl.mixperf2')")), { coverMs: 193, mixMs: 15, sendMs: 19, continuous: true });
    await press("#setScrim .mh.sub .x");
    assert.equal(await isOpen("setScrim"), false);
    assert.deepEqual(await s.run("return window.__e2eViolations"), []);
  });
});

describe("first start without the directory", () => {
  it("the connecting screen gets the failure card and its retry countdown; the route comes up once it answers", async () => {
    await s.stop();
    for (const line of CLEARED) await sandbox.apply(line);
    // The first connect waits for its topology until the page's hints are recorded from the start.
    await sandbox.apply("directory down");
    await sandbox.apply("hold topology");
    await s.launch({ env: appEnv(freshHome("route-nodir"), sandbox.vars), ready: false });
    await s.waitFor("return document.readyState === 'complete' && !!document.getElementById('routeOvl')");
    await s.run(`window.__hints = [];
      new MutationObserver(() => { const h = document.getElementById("routeHint")?.textContent; if (h && h !== window.__hints.at(-1)) window.__hints.push(h); })
        .observe(document.getElementById("routeOvl"), { childList: true, subtree: true, characterData: true });`);
    await sandbox.apply("release topology");
    const card = await s.waitFor(`
      if (document.getElementById('routeTitleEl')?.textContent !== 'Mixnet offline') return null;
      const hint = document.getElementById("routeHint").textContent;
      if (!hint) return null;
      return { buttons: [...document.querySelectorAll("#routeBtns .btn")].map((b) => b.textContent), why: document.getElementById("routeWhyEl").textContent,
               hint, open: document.getElementById("routeOvl").classList.contains("open"), console: !!document.getElementById("connCons") };`);
    assert.deepEqual(card.buttons, ["Try again", "Pick another gateway", "Close"]);
    assert.notEqual(card.why, "");
    assert.match(card.hint, /^Retrying automatically in \d+ s$/);
    assert.deepEqual([card.open, card.console], [true, true]);
    await shot("first-start-no-directory");
    // One failure, one step: the first countdown starts at 15, not 30.
    const secs = (h) => Number(/(\d+) s$/.exec(h)?.[1] ?? NaN);
    const first = await s.run("return window.__hints");
    assert.ok(secs(first[0]) <= 15, first.join(" | "));
    // The next failure waits 30 s; the directory comes back as that countdown starts (the page
    // found it down before), and the directory watch starts the attempt before it runs out.
    await s.waitFor("return window.__hints.some((h) => Number(/(\\d+) s$/.exec(h)?.[1]) > 15)", { timeoutMs: 120000, stepMs: 250 });
    const upAt = Date.now();
    await sandbox.apply("directory up");
    await s.waitFor("return document.getElementById('tutScrim').classList.contains('open')", { timeoutMs: 120000, stepMs: 250 });
    const live = Math.round((Date.now() - upAt) / 1000);
    const hints = await s.run("return window.__hints");
    const second = hints.slice(hints.findIndex((h) => secs(h) > 15));
    assert.ok(second.every((h) => secs(h) > 0), `live ${live} s after the directory answered; ${hints.join(" | ")}`);
    assert.equal(await isOpen("routeOvl"), false);
    await waitChip("Mixnet connected");
  });
});
