// The entry-gateway picker (filter, hide options, choose) and the exit gateway's note.
import { Backend } from "../backend.js";
import { esc, escAttr } from "../helpers.js";
import * as R from "../route.js";
import * as Store from "../stores.js";
import { state } from "../shell/state.js";
import { $, errText, openScrim, closeScrim } from "../shell/ui.js";
import { setStatus } from "../shell/status.js";
import { routeCache, pickerFlag, refreshRoute } from "./path.js";
import { overlayOpen, routeClose } from "./overlay.js";

let gwAll = [];

const getGwOpts = () => R.readGwOpts(Store.readKey(R.GWOPTS_KEY));
function showGwPane(exit) {
  $("gwPick").classList.toggle("hidden", exit);
  $("gwExit").classList.toggle("hidden", !exit);
}
async function openEntryPicker() {
  if (!state.mixOn) return;
  if (overlayOpen()) routeClose(); // the overlay lies above the sheets
  $("gwTitle").innerHTML = "Entry <b>gateway</b>";
  showGwPane(false);
  const opts = getGwOpts();
  $("gwFilter").value = "";
  $("gwOptLoc").checked = opts.loc;
  $("gwOptHost").checked = opts.host;
  $("gwStatus").textContent = "loading gateways from the Nym directory…";
  $("gwList").innerHTML = "";
  openScrim("gwScrim");
  try {
    const list = await Backend.listEntryGateways();
    gwAll = Array.isArray(list) ? list.filter((g) => g && typeof g.id === "string") : [];
    renderGwList("");
  } catch (e) {
    $("gwStatus").textContent = `could not load the directory: ${errText(e)}`;
  }
}
const closeGw = () => closeScrim("gwScrim");
const activeMark = (on) => (on ? `<span class="gwact">● active</span>` : "");
function gwRowHTML(g) {
  const name = g.moniker
    ? `${esc(g.moniker)}${g.host ? ` <small>${esc(g.host)}</small>` : ""}`
    : esc(g.host || R.shortId(g.id));
  const addr = R.gwAddress(g);
  const sel = g.id === routeCache.chosen;
  return (
    `<button class="gwrow${sel ? " sel" : ""}" type="button" data-click="chooseGateway" data-click-pass="id" data-id="${escAttr(g.id)}">` +
    `<span class="gwflag">${esc(pickerFlag(g.country))}</span><span class="gwcc">${esc(g.country || "??")}</span>` +
    `<span class="gwname">${name}${addr ? ` <small>${esc(addr)}</small>` : ""}</span>` +
    `<span class="gwid">${esc(R.shortId(g.id))}</span>${activeMark(sel)}</button>`
  );
}
function renderGwList(filter) {
  const view = R.gwView(gwAll, filter, getGwOpts());
  const auto = !routeCache.chosen;
  $("gwList").innerHTML =
    `<button class="gwrow${auto ? " sel" : ""}" type="button" data-click="chooseGateway" data-click-pass="id" data-id="">` +
    `<span class="gwflag">🎲</span><span class="gwcc">AUTO</span><span class="gwname">let the network pick a gateway</span>` +
    `<span class="gwid"></span>${activeMark(auto)}</button>` +
    view.rows.map(gwRowHTML).join("");
  $("gwStatus").textContent = view.status;
}
const filterGw = (text) => renderGwList(text);
function toggleGwOpt(box) {
  const opts = getGwOpts();
  const name = box.getAttribute("data-opt");
  if (name !== "loc" && name !== "host") return;
  opts[name] = box.checked;
  Store.writeKey(R.GWOPTS_KEY, JSON.stringify(opts));
  renderGwList($("gwFilter").value);
}
async function chooseGateway(rawId) {
  const id = rawId || "";
  $("gwStatus").textContent = id ? `switching to ${R.shortId(id)}…` : "switching to automatic…";
  try {
    await Backend.setEntryGateway(id || null);
  } catch (e) {
    $("gwStatus").textContent = `failed: ${errText(e)}`;
    return;
  }
  routeCache.chosen = id || null;
  closeGw();
  await refreshRoute();
  setStatus(id ? "entry gateway set — reconnects on next message" : "entry gateway set to automatic");
}
function showExitInfo() {
  const e = routeCache.exit;
  $("gwTitle").innerHTML = "Exit <b>gateway</b>";
  showGwPane(true);
  $("gwExit").innerHTML =
    `<p class="lead">The exit hop is the gateway the corvl-server itself is attached to, read from the server's Nym address — ` +
    `this app does not choose it. To change it, the server operator would move the server to another gateway.</p>` +
    (e && e.id
      ? `<div class="gwrow fixed"><span class="gwflag">${esc(pickerFlag(e.country))}</span><span class="gwcc">${esc(e.country || "??")}</span>` +
        `<span class="gwname">${esc(e.host || "unknown host")}</span><span class="gwid">${esc(R.shortId(e.id))}</span></div>`
      : `<p>No server set yet, so there is no exit gateway to show.</p>`);
  openScrim("gwScrim");
}

export const handlers = { openEntryPicker, showExitInfo, chooseGateway, closeGw, filterGw, toggleGwOpt };
