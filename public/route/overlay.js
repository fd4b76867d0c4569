// The route's state machine and the reconnect overlay: console lines as the core reports its
// phases, the failure cards, the automatic retry and the title bar chip.
import { Backend, isNative } from "../backend.js";
import { esc } from "../helpers.js";
import * as R from "../route.js";
import { state, knownServers } from "../shell/state.js";
import { $, errText, sameServer, setChip } from "../shell/ui.js";
import { setStatus } from "../shell/status.js";
import { DONE_MARK_SVG, stamp, consoleRow } from "./connecting.js";
import { refreshRoute, stopRoutePoll } from "./path.js";

let routeStart = 0, routeTicker = null, routeFail = "", routeWhy = "", routeTitle = "", lastRebuildSecs = 0;
let rt = { lines: [], timers: [], seq: 0 };
let autoRetryTimer = null, autoRetryAt = 0, autoRetryN = 0, routeQuiet = false;
// The last phase the core reported, and whether the last failure was the server's (the route was up).
let lastStep = "", srvPending = false;
// The last step the console narrates, whether its check reuses the live route, and the text of a
// connect's failure that its route check has not reported yet.
let consoleStep = "", reused = false, connectFail = null;
// Before the first live route: the directory watch of a failure's countdown (timer), and whether
// it found the directory down.
let dirWatch = null, dirDown = false;

export const routeSecs = () => R.routeSecs(routeStart, Date.now());
// Why the last connect failed ("" when it did not).
export const routeFailure = () => routeFail;
export const overlayOpen = () => $("routeOvl").classList.contains("open");
const inProgress = (st) => st === "reconnecting" || st === "checking";
// Before the first live route a failure's countdown owns the next attempt.
export const firstRetryWaiting = () => !state.everConnected && autoRetryTimer !== null;

export function setMixState(st, why) {
  if (why !== undefined) routeWhy = why;
  if (st !== state.mixState) {
    if (inProgress(st)) {
      routeStart = Date.now();
      routeFail = "";
    } else if (st === "ok" && inProgress(state.mixState) && routeStart) {
      lastRebuildSecs = routeSecs();
    }
    state.mixState = st;
    // A Close quiets the rebuild it was pressed in, also in its last moments: the next one shows.
    if (st === "ok") routeQuiet = false;
    if (st === "reconnecting") routeOpen();
  }
  if (inProgress(state.mixState) && !routeTicker) routeTicker = setInterval(updateRouteUI, 1000);
  if (!inProgress(state.mixState) && routeTicker) {
    clearInterval(routeTicker);
    routeTicker = null;
  }
  updateRouteUI();
}

function cancelRouteTimers() {
  rt.timers.forEach(clearTimeout);
  rt.timers = [];
}
function routeOpen() {
  cancelRouteTimers();
  rt = { lines: [], timers: [], seq: rt.seq + 1 };
  consoleStep = "";
  reused = false;
  if (routeQuiet) return;
  const card = $("routeCard");
  card.classList.remove("failed");
  card.innerHTML =
    `<div class="rhead"><div class="rtitle" id="routeTitleEl">${esc(routeTitle || "Reconnecting to the mixnet")}</div>` +
    `<div class="rsecs" id="routeSecsEl">${routeSecs()} s</div></div>` +
    `<div class="rwhy" id="routeWhyEl">${esc(routeWhy || R.DEFAULT_WHY)}</div>` +
    `<div class="rcons" id="routeCons"></div>` +
    `<div class="rfoot" id="routeFoot"></div>` +
    `<div class="rbtns" id="routeBtns"><button class="btn" type="button" data-click="routeDismiss">Close</button></div>` +
    `<div class="rhint" id="routeHint"></div>`;
  $("routeOvl").classList.add("open");
}
export function routeClose() {
  cancelRouteTimers();
  $("routeOvl").classList.remove("open");
}
function routeDismiss() {
  routeQuiet = true;
  routeClose();
}
function routeLine(text) {
  const cons = $("routeCons");
  if (!cons || !overlayOpen()) return;
  routeFinish(rt.lines[rt.lines.length - 1], true);
  const { row, tx, cur } = consoleRow(cons);
  const line = { el: row, tx, cur, text: `${text}…`, typed: false, closed: false, ok: null };
  rt.lines.push(line);
  const seq = rt.seq;
  const chars = Array.from(line.text);
  let n = 0;
  const next = () => {
    if (seq !== rt.seq) return;
    if (n < chars.length) {
      tx.textContent += chars[n++];
      rt.timers.push(setTimeout(next, 18));
      return;
    }
    line.typed = true;
    if (line.ok !== null) routeFinish(line, line.ok);
  };
  next();
}
// Stamps a line once it is fully typed; a verdict that comes earlier waits for the typing.
function routeFinish(line, ok) {
  if (!line) return;
  line.ok = ok;
  if (!line.typed || line.closed) return;
  line.closed = true;
  line.cur.remove();
  stamp(line.el, ok);
}

function questionWaiting() {
  const last = state.messages[state.messages.length - 1];
  return state.busy && !!last && last.role === "ai" && !!last.streaming;
}
function updateRouteUI() {
  applyPathState();
  const waiting = questionWaiting();
  const secs = $("routeSecsEl");
  if (secs) secs.textContent = state.mixState === "offline" ? `tried for ${routeSecs()} s` : `${routeSecs()} s`;
  const foot = $("routeFoot");
  if (foot) foot.textContent = waiting ? "Your question is waiting — nothing was sent yet, nothing is billed until it is." : "";
  if (waiting && state.mixState !== "ok") setStatus(state.mixState === "offline" ? "offline — your question is kept" : "waiting for the route…");
}

// A phase the core reports while it checks or rebuilds the route.
export function onMixnetPhase(p) {
  if (!p) return;
  const step = p.step;
  const detail = typeof p.detail === "string" ? p.detail : "";
  // One failed connect is one failure, however many report it.
  const repeated = R.repeatsConnectFailure(connectFail, p);
  if (step === "failed") connectFail = typeof p.srv === "boolean" ? null : detail;
  else if (step === "keys") connectFail = null;
  // Before the first live route the connecting screen owns the display; only a failed connect
  // shows (a server that does not answer is the account dialog's and the later checks' business).
  if (!state.everConnected) {
    if (step === "failed" && p.srv !== true) firstConnectFailed(detail, !repeated);
    else if (step === "online" && autoRetryTimer) refreshRoute();
    return;
  }
  lastStep = step;
  if (step === "check") {
    setMixState("checking");
  } else if (Object.hasOwn(R.PHASE_LABEL, step)) {
    if (state.mixState !== "reconnecting") setMixState("reconnecting");
    else if (R.startsNewAttempt(consoleStep, step)) routeOpen();  // the console shows the current attempt only
    consoleStep = step;
    if (step === "reuse") reused = true;
    routeLine(detail ? `${R.PHASE_LABEL[step]} · ${detail}` : R.PHASE_LABEL[step]);
  } else if (step === "ready") {
    // A connect ends here; one that a request made has no route check to report "online": the
    // poll tells whether the route is live and whether a check still runs.
    if (detail !== "alive") {
      if (state.mixState === "reconnecting") refreshRoute();
      return;
    }
    if (state.mixState !== "checking") return;
    if (!state.connectedAt) state.connectedAt = Date.now();
    autoRetryN = 0;
    srvPending = false;
    clearAutoRetry();
    setMixState("ok");
    setStatus("route alive");
  } else if (step === "online") {
    routeOnline();
  } else if (step === "failed") {
    routeFailed(detail, p.srv === true, !repeated);
  }
}
function routeOnline() {
  routeFinish(rt.lines[rt.lines.length - 1], true);
  // A check over the live route keeps its session identity.
  const sameRoute = reused && !!state.connectedAt;
  if (!sameRoute) state.connectedAt = Date.now();
  autoRetryN = 0;
  srvPending = false;
  clearAutoRetry();
  routeQuiet = false;
  const cons = $("routeCons");
  if (cons && overlayOpen() && !cons.querySelector(".connmark")) {
    cons.insertAdjacentHTML("beforeend", `<div class="connmark">${DONE_MARK_SVG}</div>`);
  }
  const seq = rt.seq;
  setTimeout(() => {
    if (seq !== rt.seq) return;
    routeClose();
    setMixState("ok");
    if (routeTitle || sameRoute) setStatus("server is alive ✓");
    else if (lastRebuildSecs) setStatus(`route rebuilt · ${lastRebuildSecs} s · new session identity`);
    routeTitle = "";
    refreshRoute();
  }, 1400);
}
// The route poll found the route live (`checking`: a route check runs and will report its end).
// A rebuild that a request's connect made, with no route check to narrate it to its end, ends as
// if "online" had come; the first live route ends a first start's failure card.
export function onRouteLive(first, checking) {
  if (first) routeQuiet = false;
  if (first && (autoRetryTimer || $("routeCard").classList.contains("failed"))) {
    clearAutoRetry();
    autoRetryN = 0;
    routeClose();
    if (state.mixState === "offline") setMixState("ok");
  }
  if (state.mixState === "reconnecting" && lastStep === "ready" && !checking) {
    lastStep = "online";
    routeOnline();
  }
}

// A failed connect before the route was ever live: the failure card above the connecting screen.
function firstConnectFailed(detail, count) {
  if (!routeStart) routeStart = Math.round(performance.timeOrigin);  // tried since the page started
  if (!overlayOpen()) {
    routeTitle = "";
    routeOpen();
  }
  routeFailed(detail, false, count);
}

// `count`: a new failure, which takes the next back-off step; a repeated report only redraws the card.
function routeFailed(detail, srv, count = true) {
  routeFail = detail;
  srvPending = srv;
  const official = knownServers()[0]?.address;
  const offerOfficial = srv && !!official && !sameServer(state.server, official);
  routeFinish(rt.lines[rt.lines.length - 1], false);
  const card = $("routeCard");
  card.classList.add("failed");
  const title = $("routeTitleEl");
  if (title) title.textContent = srv ? "Server not answering" : "Mixnet offline";
  const why = $("routeWhyEl");
  if (why) why.textContent = routeFail || R.OFFLINE_WHY;
  const btns = $("routeBtns");
  if (btns) {
    btns.innerHTML =
      `<button class="btn primary" type="button" data-click="rebuildRoute">Try again</button>` +
      (offerOfficial ? `<button class="btn" type="button" data-click="useOfficialServer">Use official server</button>` : "") +
      (srv ? "" : `<button class="btn" type="button" data-click="openEntryPicker">Pick another gateway</button>`) +
      `<button class="btn ghost" type="button" data-click="routeDismiss">Close</button>`;
  }
  setMixState("offline");
  if (count || !autoRetryTimer) scheduleAutoRetry();
  else showCountdown();
}

function clearAutoRetry() {
  clearInterval(autoRetryTimer);
  autoRetryTimer = null;
}
// The hint line of the failure card; the countdown's last second starts the next attempt.
function showCountdown() {
  const left = R.countdownLeft(autoRetryAt, Date.now());
  const hint = $("routeHint");
  if (hint) hint.textContent = `Retrying automatically in ${left} s`;
  return left;
}
function scheduleAutoRetry() {
  clearAutoRetry();
  // Before the first live route the countdown, not the 2.5 s poll, starts the next attempt; a
  // directory seen coming back starts it at once.
  if (!state.everConnected) {
    stopRoutePoll();
    watchDirectory();
  }
  const d = R.retryDelaySecs(autoRetryN);
  autoRetryN += 1;
  autoRetryAt = Date.now() + d * 1000;
  const tick = () => {
    if (showCountdown() > 0) return;
    clearAutoRetry();
    // A server that did not answer is asked again even though the poll found the route up.
    if (state.mixState !== "offline" && !srvPending) return;
    if (document.visibilityState !== "visible") scheduleAutoRetry();
    else if (!state.everConnected) retryFirstConnect();
    else if (srvPending) recheckServer();
    else appResumed(0, true, true);
  };
  autoRetryTimer = setInterval(tick, 500);
  tick();
}
// While a first start's countdown runs: the directory, at once and then every 2.5 s. Once it
// answers after it was found down (the network is back), the next attempt starts without waiting
// for the countdown.
function watchDirectory() {
  if (dirWatch !== null) return;
  const look = async () => {
    let up = false;
    try {
      await Backend.listEntryGateways();
      up = true;
    } catch {
      dirDown = true;
    }
    dirWatch = null;
    if (!firstRetryWaiting()) return;
    if (up && dirDown) {
      dirDown = false;
      clearAutoRetry();
      retryFirstConnect();
      return;
    }
    dirWatch = setTimeout(look, 2500);
  };
  dirWatch = setTimeout(look, 0);
}
// The retry after a silent server: the server check again over the live route. The route, its
// session identity and any request waiting for its reply stay.
async function recheckServer() {
  routeTitle = "Checking the server";
  setMixState("reconnecting", "Retrying automatically — the route stays up. Checking the server answers through the mixnet; nothing is sent, nothing is billed.");
  try {
    await Backend.recheckServer();
  } catch (e) {
    routeFail = errText(e);
    setMixState("offline");
    scheduleAutoRetry();
  }
}
export function rebuildRoute() {
  clearAutoRetry();
  autoRetryN = 0;
  routeQuiet = false;
  srvPending = false;
  routeClose();
  state.mixState = "ok";
  if (!state.everConnected) retryFirstConnect();
  else appResumed(0, true);
}
// The first connect is the route poll's: a poll starts the core's next route check.
function retryFirstConnect() {
  routeClose();
  state.mixState = "ok";
  refreshRoute();
}

// The overlay narrates the check that saving a server started.
export function showServerCheck() {
  routeQuiet = false;
  routeTitle = "Switching server";
  clearAutoRetry();
  autoRetryN = 0;
  setMixState("reconnecting", "Server saved. Checking it answers through the mixnet — nothing is sent, nothing is billed.");
}

// The route diagram's look and the title bar chip follow the route state.
export function applyPathState() {
  const path = $("routePath");
  if (path) {
    path.classList.remove("off", "on", "connecting");
    path.classList.add(!state.mixOn ? "off" : state.mixConnected ? "on" : "connecting");
  }
  if (!isNative()) return;
  const chip = R.chipState({
    everConnected: state.everConnected, mixState: state.mixState, mixConnected: state.mixConnected, mixOn: state.mixOn, secs: routeSecs(),
  });
  if (chip) setChip(chip.look, chip.text);
}

// Back from a pause (or a retry): one ping decides, or the route is rebuilt.
export async function appResumed(hiddenMs, force, auto) {
  if (!isNative() || !state.mixOn || !state.everConnected) return;
  routeTitle = "";
  const why = R.resumeWhy(hiddenMs, force, auto);
  if (why !== null) setMixState("reconnecting", why);
  else setMixState("checking");
  try {
    const r = await Backend.appResumed(hiddenMs, force);
    if (r && r.action === "alive") {
      if (r.ms) state.lastRtt = r.ms;
      if (!state.connectedAt) state.connectedAt = Date.now();
      autoRetryN = 0;
      srvPending = false;
      clearAutoRetry();
      setMixState("ok");
    }
  } catch (e) {
    routeFail = errText(e);
    setMixState("offline");
    scheduleAutoRetry();
  }
}

export const handlers = { rebuildRoute, routeDismiss };
