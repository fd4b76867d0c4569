// Credit amounts and billing reports as short texts. Pure functions; no markup.

const integerFormat = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });

// Credit units as a locale integer: rounded half up, never below 0.
export function formatCorvl(units) {
  const n = Math.round(Number(units) || 0);
  return integerFormat.format(Number.isFinite(n) && n > 0 ? n : 0);
}

// The token line, the price caveats and the price tooltip come with the credit display;
// until then they add nothing to the footer.
export function formatTokens() {
  return "";
}
export function billingNotes() {
  return "";
}
export function billingDetail() {
  return "";
}
