// Pure logic of the mixnet route's page parts: timing conversions, texts, pacing,
// flags and the entry-gateway filter. No DOM, no storage, no bridge.

// ---- connecting screen
export const CONN_STEPS = Object.freeze([
  "Generating encryption keys",
  "Starting Nym client",
  "Connecting to entry gateway",
  "Activating cover traffic",
  "Connecting to Corvelline server",
]);
// Delays of the connect console in ms: first line, per character, after the last one, before the next line.
export const CONN_PACE = Object.freeze({ startMs: 320, charMs: 30, holdMs: 260, nextMs: 800 });
export const BOOT_BACKSTOP_MS = 190000;
// Time one timed line takes from its first character to the start of the next line.
export function connLineMs(text) {
  return Array.from(`${text}…`).length * CONN_PACE.charMs + CONN_PACE.holdMs + CONN_PACE.nextMs;
}

// ---- route state and overlay
export const PHASE_LABEL = Object.freeze({
  directory: "Fetching the gateway directory",
  keys: CONN_STEPS[0],
  client: CONN_STEPS[1],
  gateway: CONN_STEPS[2],
  cover: CONN_STEPS[3],
  server: "Checking the server is alive",
  reuse: "Route is up — reusing it",
});
// The order of one attempt's steps: a step earlier than the console's last one starts a new attempt.
const ATTEMPT_ORDER = Object.freeze({ directory: 0, keys: 1, client: 2, gateway: 3, cover: 4, reuse: 5, server: 6 });
export function startsNewAttempt(lastStep, step) {
  return Object.hasOwn(ATTEMPT_ORDER, lastStep) && Object.hasOwn(ATTEMPT_ORDER, step) && ATTEMPT_ORDER[step] < ATTEMPT_ORDER[lastStep];
}
// A connect's failure ("failed" without "srv") is reported again by the route check that ran it
// ("srv" false, the same text): one failure. `connectFail` is the text of the last connect failure
// not yet matched, or null.
export function repeatsConnectFailure(connectFail, p) {
  return p.step === "failed" && p.srv === false && connectFail !== null && connectFail === (typeof p.detail === "string" ? p.detail : "");
}
export const RETRY_STEPS = Object.freeze([15, 30, 60, 120]);
export const retryDelaySecs = (n) => RETRY_STEPS[Math.min(Math.max(0, n), RETRY_STEPS.length - 1)];
export const countdownLeft = (at, now) => Math.max(0, Math.ceil((at - now) / 1000));
export const routeSecs = (start, now) => (start ? Math.max(0, Math.round((now - start) / 1000)) : 0);

export const DEFAULT_WHY = "The route was dropped. A fresh one takes about 10 s.";
export const OFFLINE_WHY =
  "Could not reach an entry gateway. Usually the phone has no internet right now, or the chosen gateway is down.";

// The status chip: {look, text}, or null to leave it unchanged.
export function chipState({ everConnected, mixState, mixConnected, mixOn, secs }) {
  if (everConnected && mixState === "checking") return { look: "wake", text: "Checking route…" };
  if (everConnected && mixState === "reconnecting") return { look: "wake", text: `Reconnecting · ${secs} s` };
  if (everConnected && mixState === "offline") return { look: "bad", text: "Mixnet offline — tap to retry" };
  if (mixConnected) return { look: "ok", text: "Mixnet connected" };
  if (everConnected) return { look: "bad", text: "Mixnet offline — tap to retry" };
  if (mixOn) return { look: null, text: "Mixnet connecting…" };
  return null;
}

// ---- resume
export const LONG_PAUSE_MS = 20000;
export const SHORT_PAUSE_MS = 3000;
export function pauseDuration(hiddenMs) {
  const m = Math.round(hiddenMs / 60000);
  return m >= 1 ? `${m} min` : `${Math.round(hiddenMs / 1000)} s`;
}
export function pauseWhy(hiddenMs) {
  return (
    `The app was paused in the background for ${pauseDuration(hiddenMs)}, so the anonymous route was dropped — ` +
    "on purpose: a paused route would be a fixed, traceable address. A fresh one takes about 10 s."
  );
}
// The overlay's why text of a resume, or null when the resume only checks the route.
export function resumeWhy(hiddenMs, force, auto) {
  if (auto) return "Retrying the route automatically — new session identity, about 10 s.";
  if (force) return "Rebuilding the route on request — new session identity, about 10 s.";
  return hiddenMs >= LONG_PAUSE_MS ? pauseWhy(hiddenMs) : null;
}

// ---- connection sheet
export function connStatus(mixState, mixConnected, secs) {
  switch (mixState) {
    case "offline": return { text: "offline", tone: "bad" };
    case "checking": return { text: "checking the route…", tone: "wait" };
    case "reconnecting": return { text: `reconnecting · ${secs} s`, tone: "wait" };
    default: return mixConnected ? { text: "connected · 5 hops", tone: "ok" } : { text: "connecting…", tone: "wait" };
  }
}
export function sessionAge(connectedAt, now) {
  if (!connectedAt) return "—";
  const a = Math.round((now - connectedAt) / 60000);
  return a < 1 ? "new · under a minute" : `current · ${a} min old`;
}
export const rttText = (ms) => (ms ? `${(ms / 1000).toFixed(1)} s` : "—");

// Five pings: the sample at floor(k / 2) of the numerically sorted samples.
export function median(samples) {
  if (!samples.length) return null;
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}
export function pingSummary(samples) {
  if (!samples.length) return { result: "no reply", status: null };
  const sorted = [...samples].sort((a, b) => a - b);
  const mid = median(sorted);
  return {
    result: `${sorted.map((ms) => `${ms} ms`).join(" · ")} — median ${mid} ms`,
    status: `mixnet ping: median ${mid} ms over ${samples.length} samples`,
  };
}

// ---- timing settings
export const MIXPERF_KEY = "corvl.mixperf2";
export const NYM_PKT_BYTES = 2413;
export const msToMbps = (ms) => NYM_PKT_BYTES / (Math.max(1, ms) * 125);
export const mbpsToMs = (mbps) => Math.round(NYM_PKT_BYTES / (Math.max(0.01, mbps) * 125));
export const MIXPERF_DEFAULT = Object.freeze({ coverMs: mbpsToMs(0.1), mixMs: 15, sendMs: mbpsToMs(1.0), continuous: true });

// The core takes whole non-negative milliseconds only, so stored numbers are rounded and clamped.
const wholeMs = (v) => (typeof v === "number" && Number.isFinite(v) ? Math.max(0, Math.round(v)) : null);
export function readMixPerf(raw) {
  let o;
  try {
    o = raw === null || raw === undefined ? {} : JSON.parse(raw);
  } catch {
    return { ...MIXPERF_DEFAULT };
  }
  if (!o || typeof o !== "object" || Array.isArray(o)) return { ...MIXPERF_DEFAULT };
  const positive = (v, d) => {
    const w = wholeMs(v);
    return w ? w : d;
  };
  const mix = wholeMs(o.mixMs);
  return {
    coverMs: positive(o.coverMs, MIXPERF_DEFAULT.coverMs),
    mixMs: mix === null ? MIXPERF_DEFAULT.mixMs : mix,
    sendMs: positive(o.sendMs, MIXPERF_DEFAULT.sendMs),
    continuous: o.continuous !== false,
  };
}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
export const SLIDERS = Object.freeze({
  cover: { min: 1, max: 100, step: 1 },
  mix: { min: 0, max: 200, step: 1 },
  send: { min: 10, max: 200, step: 5 },
});
export const coverSlider = (coverMs) => clamp(Math.round(msToMbps(coverMs) * 100), 1, 100);
export const coverFromSlider = (v) => mbpsToMs(v / 100);
export function sendSlider(sendMs) {
  const { min, max, step } = SLIDERS.send;
  const v = clamp(Math.round(msToMbps(sendMs) * 100), min, max);
  return clamp(min + Math.round((v - min) / step) * step, min, max);
}
export const sendFromSlider = (v) => mbpsToMs(v / 100);
export const mbpsLabel = (ms) => `${msToMbps(ms).toFixed(2)} Mbps`;
// The record the four controls describe.
export function perfFromControls(cover, mix, send, continuous) {
  return { coverMs: coverFromSlider(cover), mixMs: Math.max(0, Math.round(mix)), sendMs: sendFromSlider(send), continuous: !!continuous };
}

// ---- route display
// A flag only for two ASCII letters.
export function flagOf(code) {
  if (typeof code !== "string" || !/^[A-Za-z]{2}$/.test(code)) return "";
  return String.fromCodePoint(...[...code.toUpperCase()].map((c) => 0x1f1e6 + c.charCodeAt(0) - 65));
}
export function edgeLabel(edge) {
  if (!edge || !edge.id) return "";
  return flagOf(edge.country) || "•";
}
export function edgeTitle(kind, edge) {
  if (!edge || !edge.id) return `${kind}: not connected yet`;
  return `${kind}: ${edge.country || "location unknown"}${edge.host ? ` · ${edge.host}` : ""}\n${edge.id}`;
}
export function shortId(id) {
  if (!id) return "";
  const c = Array.from(String(id));
  return `${c.slice(0, 6).join("")}…${c.slice(-4).join("")}`;
}

// ---- entry-gateway picker
export const GW_CAP = 300;
export const GWOPTS_KEY = "corvl.gwopts";
export function readGwOpts(raw) {
  try {
    const o = JSON.parse(raw);
    if (o && typeof o === "object") return { loc: o.loc === true, host: o.host === true };
  } catch {
    /* defaults */
  }
  return { loc: false, host: false };
}

export const LAYOUTS = Object.freeze([
  ["йцукенгшщзхъфывапролджэячсмитьбю.ё", "qwertyuiop[]asdfghjkl;'zxcvbnm,./`"],
  ["їієґ", "]s'\\"],
  ["ў", "]"],
  [";ςερτυθιοπασδφγηξκλζχψωβνμ", "qwertyuiopasdfghjklzxcvbnm"],
  ["/'קראטוןםפשדגכעיחלךזסבהנמצ", "qwertyuiopasdfghjklzxcvbnm"],
  ["ضصثقفغعهخحشسيبلاتنمئءؤرىة", "qwertyuiopasdfghjklzxcvnm"],
]);
const LAYOUT_MAP = (() => {
  const m = new Map();
  for (const [typed, keys] of LAYOUTS) {
    const t = Array.from(typed), k = Array.from(keys);
    t.forEach((ch, i) => m.set(ch, k[i]));
  }
  return m;
})();
// The text read as Latin keys at the same keyboard positions; null when nothing was mapped.
export function latinize(text) {
  let mapped = false;
  const out = Array.from(text, (ch) => {
    const k = LAYOUT_MAP.get(ch);
    if (k === undefined) return ch;
    mapped = true;
    return k;
  }).join("");
  return mapped ? out : null;
}

// An IP-looking host: a dotted quad, or hexadecimal digits with at least one colon.
export function isIpHost(host) {
  if (typeof host !== "string") return false;
  return /^\d{1,3}(\.\d{1,3}){3}$/.test(host) || (host.includes(":") && /^[0-9a-f:.]+$/i.test(host));
}
export const gwHasLocation = (g) => !!g.country && g.country !== "??";
export const gwHasHostname = (g) => !!g.host && !isIpHost(g.host);
const gwIps = (g) => (Array.isArray(g.ips) ? g.ips.filter((a) => typeof a === "string") : []);
export function gwMatches(g, needles) {
  const fields = [g.country, g.moniker, g.host, g.id, ...gwIps(g)]
    .filter((v) => typeof v === "string" && v)
    .map((v) => v.toLowerCase());
  return needles.some((n) => fields.some((f) => f.includes(n)));
}
// The first address that differs from the host.
export const gwAddress = (g) => gwIps(g).find((a) => a !== g.host) || "";

// The picker's list: the rows to draw (at most GW_CAP) and the status line.
export function gwView(all, filter, opts) {
  const shownFilter = String(filter || "").trim();
  const f = shownFilter.toLowerCase();
  const alt = f ? latinize(f) : null;
  const needles = f ? (alt ? [f, alt] : [f]) : [];
  const pool = all.filter((g) => (!opts.loc || gwHasLocation(g)) && (!opts.host || gwHasHostname(g)));
  const list = f ? pool.filter((g) => gwMatches(g, needles)) : pool;
  const hidden = all.length - pool.length;
  let status = `${all.length} entry gateways`;
  if (hidden > 0) status += ` · ${hidden} hidden`;
  if (f) {
    status += ` · ${list.length} match “${shownFilter}”`;
    if (alt) status += ` (read as “${alt}”)`;
  }
  if (list.length > GW_CAP) status += ` · showing first ${GW_CAP}`;
  return { rows: list.slice(0, GW_CAP), matched: list.length, hidden, alt, status };
}
