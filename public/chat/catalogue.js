// The model catalogue: families, price texts, the default model and the picker's filtered rows. Pure.
import { esc } from "../helpers.js";
import { formatCorvl } from "../billing.js";
import { isRecord, numberOr, plainText } from "../values.js";

const FIRST_NUMBER = /\d+(?:\.\d+)?/;

export function modelFamilyVersion(id) {
  const s = String(id ?? "");
  const m = FIRST_NUMBER.exec(s);
  if (!m) return { family: s, version: /latest/i.test(s) ? 9999 : 0 };
  return { family: s.slice(0, m.index) + "#" + s.slice(m.index + m[0].length), version: parseFloat(m[0]) };
}

// The newest entry per family; on equal versions the first one met stays.
export function latestPerFamily(entries) {
  const best = new Map();
  for (const e of entries) {
    const { family, version } = modelFamilyVersion(e.model);
    const cur = best.get(family);
    if (!cur || version > cur.version) best.set(family, { e, version });
  }
  const keep = new Set([...best.values()].map((b) => b.e));
  return entries.filter((e) => keep.has(e));
}

const perK = (units) => {
  const v = numberOr(units) / 1000;
  return v < 1 ? v.toFixed(2) : formatCorvl(v);
};

// Figures and unit of a rate, or null when it shows nothing.
function rateParts(rate) {
  if (!isRecord(rate)) return null;
  const image = plainText(rate.image);
  if (image !== "") return { figures: image, unit: "CORVL / image + text tokens" };
  if (!numberOr(rate.in) && !numberOr(rate.out)) return null;
  return { figures: `${perK(rate.in)} / ${perK(rate.out)}`, unit: "CORVL / 1k" };
}

export function rateHint(rate) {
  const p = rateParts(rate);
  return p ? `${p.figures} ${p.unit}` : "";
}

export function rateLineHtml(rate) {
  const p = rateParts(rate);
  return p ? `${esc(p.figures)} <span class="dim">${esc(p.unit)}</span>` : "";
}

const textOf = (v) => (typeof v === "string" ? v : "");
const kindOf = (e) => (e.kind === "image" ? "image" : "text");
export const vendorOf = (e) => (typeof e.vendor === "string" && e.vendor ? e.vendor : "?");

export function defaultModel(models) {
  const text = models.filter((e) => kindOf(e) === "text");
  return text.find((e) => /flash-lite/i.test(String(e.model))) || text[0] || models[0] || null;
}

export function vendorList(models) {
  return [...new Set(models.map(vendorOf))].sort((a, b) => a.localeCompare(b));
}

// The picker's rows: kind, then vendors (none selected means all), then the newest per family.
export function menuRows(models, { kind = "all", latestOnly = true, vendors = new Set() } = {}) {
  let rows = models.filter((e) => kind === "all" || kindOf(e) === kind);
  if (vendors.size > 0) rows = rows.filter((e) => vendors.has(vendorOf(e)));
  if (latestOnly) rows = latestPerFamily(rows);
  return rows
    .slice()
    .sort((a, b) => textOf(a.vendor).localeCompare(textOf(b.vendor)) || textOf(a.model).localeCompare(textOf(b.model)));
}

// The selected model's properties as the page keeps them.
export function modelProps(entry) {
  return {
    currentModel: entry.model,
    modelVendor: typeof entry.vendor === "string" ? entry.vendor : "",
    modelTrains: !!entry.trainsOnInput,
    modelRate: entry.rate ?? null,
    modelAcceptsImages: !!entry.acceptsImages,
    modelTier: typeof entry.tier === "string" && entry.tier ? entry.tier : "paid",
    modelKind: kindOf(entry),
  };
}

export const displayName = (e) => (typeof e.label === "string" && e.label ? e.label : String(e.model));
