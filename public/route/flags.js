// Country flags where the platform draws them; the letters stand in, once, where it does not.
import { flagOf } from "../route.js";

// The flag of a two-letter code, or the upper-cased letters without flag glyphs ("" for no code).
export function flagText(code, glyphs) {
  const f = flagOf(code);
  return f && !glyphs ? code.toUpperCase() : f;
}

// An entry or exit row of the connection sheet: the flag (or 🛰) and the hop's label beside it;
// without flag glyphs both would be the same letters, which then stand once.
export function edgeRow(edge, glyphs) {
  const lead = flagText(edge?.country, glyphs) || "🛰";
  const label = edge && edge.id ? flagText(edge.country, glyphs) || "•" : "";
  if (!label) return lead;
  return !glyphs && label === lead ? lead : `${lead} ${label}`;
}

// The flag cell of a picker row, beside the row's country letters: empty without flag glyphs.
export const rowFlag = (code, glyphs) => (glyphs ? flagOf(code) || "🏳️" : "");
