// The route poll and the route diagram: entry and exit gateways with their flags.
import { Backend } from "../backend.js";
import * as R from "../route.js";
import { state } from "../shell/state.js";
import { $ } from "../shell/ui.js";
import { onMixConnectChange } from "./connecting.js";
import { edgeRow, flagText, rowFlag } from "./flags.js";
import { setMixState, applyPathState, onRouteLive, firstRetryWaiting } from "./overlay.js";

// The last route the core reported; `chosen` is the picked entry gateway (null: automatic).
export const routeCache = { entry: null, exit: null, chosen: null };
let routeRetry = null;

// Without flag glyphs (two regional indicators then draw as two boxes) the letters stand in.
// Measured once as the page loads.
const FLAG_GLYPHS = (() => {
  try {
    const ctx = document.createElement("canvas").getContext("2d");
    ctx.font = "32px sans-serif";
    return ctx.measureText("🇨🇭").width < 1.5 * ctx.measureText("🇨").width;
  } catch {
    return true;
  }
})();
export const flag = (code) => flagText(code, FLAG_GLYPHS);
export const edgeLabel = (edge) => (edge && edge.id ? flag(edge.country) || "•" : "");
export const flagOrSat = (edge) => flag(edge?.country) || "🛰";
export const edgeRowText = (edge) => edgeRow(edge, FLAG_GLYPHS);
export const pickerFlag = (code) => rowFlag(code, FLAG_GLYPHS);

function paintRoute() {
  const { entry, exit } = routeCache;
  $("entryLbl").textContent = edgeLabel(entry);
  $("exitLbl").textContent = edgeLabel(exit);
  $("hopEntry").title = `${R.edgeTitle("entry", entry)}  (click to choose)`;
  $("hopExit").title = `${R.edgeTitle("exit", exit)}  (fixed — the server's gateway)`;
  $("chipEntry").textContent = flagOrSat(entry);
  $("chipExit").textContent = flagOrSat(exit);
}

// Asks the core for the route, redraws it and polls again: 8 s while connected, else 2.5 s.
export async function refreshRoute() {
  const wasConnected = state.mixConnected;
  let checking = false;  // a route check runs and will report its own end
  try {
    const r = await Backend.mixnetRoute();
    checking = r?.checking === true;
    if (r && typeof r === "object") Object.assign(routeCache, { entry: r.entry || null, exit: r.exit || null, chosen: r.chosen ?? null });
    paintRoute();
    state.mixConnected = !!(routeCache.entry && routeCache.entry.id) && r?.live !== false;
  } catch {
    state.mixConnected = false;
  }
  if (state.mixConnected) {
    const first = !state.everConnected;
    if (first) state.connectedAt = Date.now();
    state.everConnected = true;
    if (state.mixState === "offline") setMixState("ok");
    onRouteLive(first, checking);
  }
  applyPathState();
  onMixConnectChange(wasConnected);
  clearTimeout(routeRetry);
  routeRetry = state.mixOn && !firstRetryWaiting() ? setTimeout(refreshRoute, state.mixConnected ? 8000 : 2500) : null;
}
export function stopRoutePoll() {
  clearTimeout(routeRetry);
  routeRetry = null;
}
