// The connection sheet: a snapshot of the route, the rebuild button and the ping test.
import { Backend } from "../backend.js";
import { esc } from "../helpers.js";
import * as R from "../route.js";
import { state } from "../shell/state.js";
import { $, errText, openScrim, closeScrim } from "../shell/ui.js";
import { setStatus } from "../shell/status.js";
import { routeCache, edgeRowText } from "./path.js";
import { routeSecs, routeFailure, rebuildRoute } from "./overlay.js";
import { getMixPerf } from "./timing.js";

function connRow(label, valueHTML) {
  return `<div class="crow"><span>${esc(label)}</span><span>${valueHTML}</span></div>`;
}
function openConnSheet() {
  const perf = getMixPerf();
  const st = R.connStatus(state.mixState, state.mixConnected, routeSecs());
  const edge = (e) => esc(edgeRowText(e));
  const offline = state.mixState === "offline";
  $("connBody").innerHTML =
    `<p class="lead">Everything you send is routed through the Nym mixnet. This is where the connection stands right now.</p>` +
    connRow("Status", `<b class="tone-${st.tone}" id="connStatus">${esc(st.text)}</b>`) +
    connRow("Entry gateway", edge(routeCache.entry)) +
    connRow("Exit (server's gateway)", edge(routeCache.exit)) +
    connRow("Session identity", esc(R.sessionAge(state.connectedAt, Date.now()))) +
    connRow("Cover traffic", `<span class="tone-${perf.continuous ? "ok" : "wait"}">${perf.continuous ? "on" : "idle-only"}</span> · ${R.msToMbps(perf.coverMs).toFixed(2)} Mbps`) +
    connRow("Mixing delay", `${esc(perf.mixMs)} ms per hop`) +
    connRow("Last round-trip", esc(R.rttText(state.lastRtt))) +
    (offline ? `<p class="tone-bad connfail">${esc(routeFailure() || "Could not reach an entry gateway.")}</p>` : "") +
    `<div class="grp">What happens when the app sleeps</div>` +
    `<p><b>Background / lock screen.</b> The system pauses the app after about 30 s and cover traffic stops. A paused route would be a fixed, traceable address, so it is not kept alive.</p>` +
    `<p><b>Coming back.</b> Away under 20 s: one ping decides. Longer: a fresh route with a <b>new session identity</b> — about 10 s, shown step by step. A waiting question goes out automatically.</p>` +
    `<p><b>Why that is good.</b> Every return is a new, unlinkable session. Nothing is sent or billed while the route is down.</p>`;
  $("connFoot").innerHTML =
    `<button class="btn" type="button" data-click="openEntryPicker">Choose entry gateway</button>` +
    `<button class="btn primary" type="button" data-click="rebuildRouteFromSheet">${offline ? "Try again" : "Rebuild the route now"}</button>`;
  openScrim("connScrim");
}
const closeConnSheet = () => closeScrim("connScrim");
function rebuildRouteFromSheet() {
  closeConnSheet();
  rebuildRoute();
}

async function runMixPing() {
  const btn = $("mixPingBtn"), out = $("mixPingOut");
  btn.disabled = true;
  out.textContent = "pinging…";
  const samples = [];
  try {
    for (let i = 0; i < 5; i++) {
      const r = await Backend.mixnetPing();
      if (r && typeof r.ms === "number") samples.push(r.ms);
      out.textContent = `${samples.length}/5…`;
    }
  } catch (e) {
    out.textContent = `failed: ${errText(e)}`;
    btn.disabled = false;
    return;
  }
  btn.disabled = false;
  const s = R.pingSummary(samples);
  out.textContent = s.result;
  if (s.status) setStatus(s.status);
}

export const handlers = { openConnSheet, closeConnSheet, rebuildRouteFromSheet, runMixPing };
