// The model picker in the top bar: the chip, the filterable list and the selected model.
import { esc, escAttr } from "../helpers.js";
import { state } from "../shell/state.js";
import { $, setModelChip } from "../shell/ui.js";
import { openAccount } from "../account/dialog.js";
import { menuRows, vendorList, vendorOf, rateHint, rateLineHtml, modelProps, displayName, defaultModel } from "./catalogue.js";
import { chooseModel } from "./termsgate.js";
import { syncComposerHint, updateSendEnabled } from "./composer.js";

const menu = { kind: "all", latestOnly: true, vendors: new Set(), vendorList: [] };

export const modelByName = (id) => state.models.find((e) => e.model === id) || null;

// Redraws a pending attachment's card; the start installs it.
let redrawAttachment = () => {};
export function onModelChange(fn) {
  redrawAttachment = fn;
}

export function selectModel(entry) {
  Object.assign(state, modelProps(entry));
  const hint = entry.rate ? rateHint(entry.rate) : "";
  setModelChip(displayName(entry), `${typeof entry.vendor === "string" ? entry.vendor : ""}${hint ? ` · ${hint}` : ""}`);
  redrawAttachment();
  syncComposerHint();
  updateSendEnabled();
  renderMenu();
}

// The catalogue of each state reply: the list redrawn, and a model chosen when none of it is.
export function applyCatalogue() {
  if (!state.server) return;
  renderMenu();
  if (state.models.length > 0 && (!state.currentModel || !modelByName(state.currentModel))) {
    const d = defaultModel(state.models);
    if (d) selectModel(d);
  }
}

const chip = (label, on, click, args) =>
  `<button type="button" class="fchip${on ? " on" : ""}" data-click="${click}"${args !== undefined ? ` data-args="${escAttr(JSON.stringify(args))}"` : ""}>${esc(label)}</button>`;

export function renderMenu() {
  const el = $("modelMenu");
  if (!el) return;
  menu.vendorList = vendorList(state.models);
  for (const v of [...menu.vendors]) if (!menu.vendorList.includes(v)) menu.vendors.delete(v);
  let html =
    `<div class="mrowc">${chip("All", menu.kind === "all", "setMenuKind", "all")}${chip("Chatbot", menu.kind === "text", "setMenuKind", "text")}` +
    `${chip("Image gen", menu.kind === "image", "setMenuKind", "image")}<span class="sp"></span>${chip("Latest", menu.latestOnly, "toggleLatest")}</div>` +
    `<div class="mrowc">${menu.vendorList.map((v, i) => chip(v, menu.vendors.has(v), "toggleVendorIdx", i)).join("")}</div>`;
  const rows = menuRows(state.models, menu);
  if (rows.length === 0) {
    html += `<div class="mnone">no models match this filter</div>`;
  } else {
    html += rows
      .map((e) => {
        const idx = state.models.indexOf(e);
        const label = typeof e.label === "string" && e.label ? e.label : "";
        const sub = `${vendorOf(e)}${label && label !== e.model ? ` · ${e.model}` : ""}`;
        const rate = rateLineHtml(e.rate);
        return (
          `<button type="button" class="mitem${e.model === state.currentModel ? " sel" : ""}" data-click="pickModel" data-args="${idx}">` +
          `<div class="l1">${esc(displayName(e))}<span class="badge">${e.kind === "image" ? "Image gen" : "Chatbot"}</span></div>` +
          `<div class="l2">${esc(sub)}</div>${rate ? `<div class="l3">${rate}</div>` : ""}</button>`
        );
      })
      .join("");
  }
  el.innerHTML = html;
}

function setMenuKind(kind) {
  menu.kind = kind === "text" || kind === "image" ? kind : "all";
  renderMenu();
}
function toggleLatest() {
  menu.latestOnly = !menu.latestOnly;
  renderMenu();
}
function toggleVendorIdx(i) {
  const v = menu.vendorList[i];
  if (v === undefined) return;
  if (menu.vendors.has(v)) menu.vendors.delete(v);
  else menu.vendors.add(v);
  renderMenu();
}

export function toggleMenu(force) {
  const el = $("modelMenu");
  const open = typeof force === "boolean" ? force : !el.classList.contains("open");
  if (open && !state.server) {
    openAccount();
    return;
  }
  if (open) renderMenu();
  el.classList.toggle("open", open);
}

function selectModelIdx(i) {
  const e = state.models[i];
  if (e) chooseModel(e);
}
function pickModel(i) {
  selectModelIdx(i);
  toggleMenu(false);
}

// A click outside the chip and the list closes the list. The path is the one at dispatch, so a
// chip the click has just redrawn away still counts as inside.
export function installMenuClose() {
  document.addEventListener("click", (e) => {
    const el = $("modelMenu");
    const inside = e.composedPath().some((n) => n.classList?.contains("mpick"));
    if (el?.classList.contains("open") && !inside) el.classList.remove("open");
  });
}

export const handlers = { setMenuKind, toggleLatest, toggleVendorIdx, toggleMenu: () => toggleMenu(), selectModelIdx, pickModel };
