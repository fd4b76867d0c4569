// Credit amounts and billing reports as short texts. Pure functions; no markup.
import { numeric, plainText } from "./values.js";

// The page's locale integer format. A locale that writes no digit grouping (the POSIX one a
// C.UTF-8 system gives) is replaced by English grouping, so amounts always read as 500,000.
export function integerFormatFor(locale) {
  const local = new Intl.NumberFormat(locale, { maximumFractionDigits: 0 });
  return /^\d+$/.test(local.format(1000000)) ? new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 }) : local;
}
const integerFormat = integerFormatFor(undefined);

// Credit units as a locale integer: rounded half up, never below 0.
export function formatCorvl(units) {
  const n = Math.round(numeric(units) || 0);
  return integerFormat.format(Number.isFinite(n) && n > 0 ? n : 0);
}

// A token count from the usage object: a whole number ≥ 0; missing or not numeric counts 0.
function count(v) {
  const n = Math.round(numeric(v) || 0);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

// The footer's token line, e.g. "1,012 in · 208 out · 96 thinking · 400 cached".
// Cached input is part of the input figure and is also listed on its own.
export function formatTokens(usage) {
  if (!usage || typeof usage !== "object") return "";
  const cached = count(usage.cachedInputTokens);
  const input = count(usage.inputTokens) + cached + count(usage.audioInputTokens);
  const parts = [`${formatCorvl(input)} in`, `${formatCorvl(count(usage.outputTokens))} out`];
  const thought = count(usage.thoughtTokens);
  if (thought > 0) parts.push(`${formatCorvl(thought)} thinking`);
  if (cached > 0) parts.push(`${formatCorvl(cached)} cached`);
  return parts.join(" · ");
}

// The caveats of a billing report: "(estimated, unlisted model)", or "" without any.
export function billingNotes(report) {
  if (!report || typeof report !== "object") return "";
  const notes = [];
  if (report.estimated) notes.push("estimated");
  if (report.fallbackPrice) notes.push("unlisted model");
  return notes.length ? `(${notes.join(", ")})` : "";
}

// The price tooltip: model id, a line break, the server's price table version.
// Plain text from the server: the caller escapes it or sets it as a property.
export function billingDetail(report) {
  if (!report || typeof report !== "object") return "";
  return `${plainText(report.model)}\npricing table ${plainText(report.pricingVersion)}`;
}
