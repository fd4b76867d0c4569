// The first-run tutorial: five steps with a mock screen each, swipe, keys and dots to move.
import { esc, swipeStep, dragOffset } from "../helpers.js";
import * as Store from "../stores.js";
import { knownServers } from "./state.js";
import { $, cutChars, openScrim, closeScrim } from "./ui.js";
import { armTermsGate } from "./hooks.js";

const TUT_STEPS = [
  ["Welcome to Corvelline", "Private AI over the <b>Nym mixnet</b> — your prompts are mixed through relays, so the server never learns who you are. No login, no tracking. Four quick steps and you're set."],
  ["Create your account", "Open <b>Account &amp; recovery</b> and create one. You get a <b>recovery phrase</b> — that phrase <i>is</i> your account and your funds. Write it down; no one can restore it for you."],
  ["Choose a server", "Pick the <b>official Corvelline server</b> from the route dropdown, or paste a custom Nym address if you run your own. It's the exit the mixnet routes your chats to."],
  ["Buy some credit", "Tap <b>Buy credit</b> and top up with crypto. It becomes <b>corvl</b> — anonymous, unlinkable spending tokens, so paying never reveals what you asked."],
  ["Start chatting", "That's it — ask anything. The <b>privacy guard</b> warns before you send sensitive data, and <b>smart pruning</b> trims each request so it costs less. All on this device."],
];
const SAMPLE_WORDS = ["harbor", "velvet", "oxygen", "tiny", "marble", "echo", "lunar", "cabin", "rescue", "swift", "ivory", "meadow"];
const shortAddress = (a) => (a ? `${cutChars(a, 6)}…${Array.from(a).slice(-6).join("")}` : "");
const mock = (caption, body) => `<div class="mock"><div class="mbar"><i></i><i></i><i></i><span>${esc(caption)}</span></div><div class="mbody">${body}</div></div>`;
const tutShots = () => [
  mock("Corvelline",
    `<div class="wm">Corvelline</div><div class="tag">A crowd of voices, none traceable to you — private AI over the Nym mixnet.</div>` +
    `<div class="pillrow"><i></i>routing through the mixnet · 5 hops</div>`),
  mock("Account & recovery",
    `<h4>Your <em>account</em></h4><div class="words">${SAMPLE_WORDS.map((w, i) => `<span><i>${i + 1}</i>${w}</span>`).join("")}</div>` +
    `<div class="gold">Create account</div>`),
  mock("Route · server",
    `<h4>Choose a server</h4><div class="dd"><div>Corvelline (official)<em>✓</em></div><div>Custom Nym address…</div></div>` +
    `<div class="faint">${esc(shortAddress(knownServers()[0]?.address))}</div>`),
  mock("Buy credit",
    `<h4>Buy <em>credit</em></h4><div class="tiles"><div class="tile">€5<small>50k corvl</small></div>` +
    `<div class="tile sel">€10<small>110k corvl</small></div><div class="tile">€25<small>290k corvl</small></div></div>` +
    `<div class="tiles two"><div class="tile sel">NYM</div><div class="tile">BTC</div></div>`),
  mock("Corvelline",
    `<div class="bub you">Explain zero-knowledge proofs simply.</div>` +
    `<div class="bub ai">You prove you know a secret without revealing it — like proving you know a password without ever typing it.</div>` +
    `<div class="comp">Message Corvelline…<b>↑</b></div>`),
];

let tutI = 0, tutW = 0, tutWired = false, tutArmed = false;
export const tutorialEnabled = () => Store.tutorialEnabled();
const tutIsOpen = () => $("tutScrim").classList.contains("open");

// Shows the tutorial once per run while it is switched on; true when it will show.
export function maybeShowTutorial() {
  if (tutArmed || !tutorialEnabled()) return false;
  tutArmed = true;
  setTimeout(tutShow, 700);
  return true;
}

function tutRender(animate) {
  const view = $("tutView"), strip = $("tutStrip");
  tutW = view.clientWidth;
  strip.style.transition = animate ? "" : "none";
  strip.style.transform = `translateX(${-tutI * tutW}px)`;
  const [title, text] = TUT_STEPS[tutI];
  $("tutCount").textContent = `Step ${tutI + 1} of ${TUT_STEPS.length}`;
  $("tutTitle").textContent = title;
  $("tutText").innerHTML = text;
  $("tutDots").querySelectorAll(".tdot").forEach((d, k) => d.classList.toggle("on", k === tutI));
  $("tutBackBtn").classList.toggle("invisible", tutI === 0);
  $("tutNextBtn").textContent = tutI === TUT_STEPS.length - 1 ? "Get started" : "Next";
}
function tutGo(n) {
  tutI = Math.max(0, Math.min(TUT_STEPS.length - 1, n));
  tutRender(true);
}

function tutWire() {
  const view = $("tutView"), strip = $("tutStrip");
  let drag = null;
  view.addEventListener("pointerdown", (e) => {
    drag = { x0: e.clientX, dx: 0 };
    tutW = view.clientWidth;
    view.setPointerCapture(e.pointerId);
    strip.style.transition = "none";
    view.classList.add("grabbing");
    $("tutHint").classList.add("hidden");
  });
  view.addEventListener("pointermove", (e) => {
    if (!drag) return;
    drag.dx = e.clientX - drag.x0;
    strip.style.transform = `translateX(${dragOffset(tutI, drag.dx, tutW, TUT_STEPS.length)}px)`;
  });
  const end = () => {
    if (!drag) return;
    const { dx } = drag;
    drag = null;
    view.classList.remove("grabbing");
    tutI = swipeStep(tutI, dx, tutW, TUT_STEPS.length);
    tutRender(true);
  };
  view.addEventListener("pointerup", end);
  view.addEventListener("pointercancel", end);
  $("tutDots").addEventListener("click", (e) => {
    const dot = e.target.closest(".tdot");
    if (dot) tutGo(Number(dot.dataset.i));
  });
  document.addEventListener("keydown", (e) => {
    if (!tutIsOpen()) return;
    if (e.key === "ArrowRight") tutGo(tutI + 1);
    else if (e.key === "ArrowLeft") tutGo(tutI - 1);
  });
  window.addEventListener("resize", () => {
    if (tutIsOpen()) tutRender(false);
  });
}

export function tutShow() {
  tutI = 0;
  $("tutStrip").innerHTML = tutShots().map((s) => `<div class="tutslide">${s}</div>`).join("");
  $("tutDots").innerHTML = TUT_STEPS.map((_, i) => `<button class="tdot" type="button" data-i="${i}" aria-label="Step ${i + 1}"></button>`).join("");
  $("tutHint").classList.remove("hidden");
  if (!tutWired) {
    tutWired = true;
    tutWire();
  }
  openScrim("tutScrim");
  requestAnimationFrame(() => tutRender(false));
}
function tutClose() {
  Store.writeKey(Store.TUT_KEY, "0");
  closeScrim("tutScrim");
  armTermsGate();
}
const tutSkip = tutClose;
const tutBack = () => tutGo(tutI - 1);
function tutNext() {
  if (tutI >= TUT_STEPS.length - 1) tutClose();
  else tutGo(tutI + 1);
}

export const handlers = { tutShow, tutNext, tutBack, tutSkip };
