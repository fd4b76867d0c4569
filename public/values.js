// Values from the server, read by their type. Valid JSON can put an object where a number or a
// text belongs, and such an object can carry "toString" or "valueOf" members that make String()
// or Number() throw; these readers never call either on an object.

export const isRecord = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

// A finite number, else the fallback.
export const numberOr = (v, fallback = 0) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

// A number, or a text that reads as one; anything else (objects, lists, booleans) gives NaN.
export const numeric = (v) => (typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN);

// A text, else the fallback.
export const textOr = (v, fallback = "") => (typeof v === "string" ? v : fallback);

// For display: a text as it is, a number or a truth value in its plain form, anything else nothing.
export const plainText = (v) =>
  typeof v === "string" ? v : typeof v === "number" || typeof v === "boolean" ? String(v) : "";
