// The privacy guard's text detectors and its default options.

export const GUARD_DEFAULTS = Object.freeze({ enabled: true, scanText: true, scanImages: true });

// The detectors come with the privacy guard; until then no text is flagged.
export function scanText() {
  return [];
}
