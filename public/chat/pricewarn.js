// The note under an answer whose charge the core found far above the fair estimate.
import { formatCorvl } from "../billing.js";

const TAIL = "this server is no longer trusted for top-ups";
const num = (v) => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : null);

// w = the reply's priceWarning {kind "overcharge", charged, fairEstimate, factor}; null for no warning.
export function priceWarningNote(w) {
  if (!w || typeof w !== "object" || Array.isArray(w)) return null;
  const charged = num(w.charged);
  const fair = num(w.fairEstimate);
  const factor = num(w.factor);
  if (charged === null || fair === null) return `⚠ charged far above the fair price — ${TAIL}`;
  const times = factor === null ? "" : ` (>${factor}×)`;
  return `⚠ charged ${formatCorvl(charged)} CORVL vs ~${formatCorvl(fair)} fair${times} — ${TAIL}`;
}
