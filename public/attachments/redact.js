// The review's geometry: boxes as fractions of the picture, their padding, taps, drawn boxes,
// zoom steps and the size of the approved picture.
export const GI_PAD = 0.006;
export const ZOOM_MIN = 0.4;
export const ZOOM_MAX = 5;
const ZOOM_STEP = 0.25;
const TAP_MOVE = 0.02;
const MIN_SIDE = 0.008;

const clamp01 = (v) => Math.min(1, Math.max(0, v));

// A box grown by the padding on every side.
export const padded = (b) => ({ x: b.x - GI_PAD, y: b.y - GI_PAD, w: b.w + 2 * GI_PAD, h: b.h + 2 * GI_PAD });

// The padded box in pixels of a w × h surface.
export function pixelRect(b, w, h) {
  const p = padded(b);
  return { x: p.x * w, y: p.y * h, w: p.w * w, h: p.h * h };
}

export function contains(b, p) {
  const q = padded(b);
  return p.x >= q.x && p.x <= q.x + q.w && p.y >= q.y && p.y <= q.y + q.h;
}

// A pointer position as fractions of the element's box, each within 0..1.
export const pointerPos = (clientX, clientY, rect) => ({
  x: clamp01(rect.width > 0 ? (clientX - rect.left) / rect.width : 0),
  y: clamp01(rect.height > 0 ? (clientY - rect.top) / rect.height : 0),
});

// The end of a stroke from a to b with the largest movement `moved`: a tap removes the topmost
// user box under a (the last drawn first), else the topmost detected one; a drag adds a box when
// both its sides exceed the minimum. Returns the new lists.
export function endStroke({ detected, user }, a, b, moved) {
  if (moved < TAP_MOVE) {
    for (let i = user.length - 1; i >= 0; i -= 1) {
      if (contains(user[i], a)) return { detected, user: user.filter((_, k) => k !== i) };
    }
    for (let i = detected.length - 1; i >= 0; i -= 1) {
      if (contains(detected[i], a)) return { detected: detected.filter((_, k) => k !== i), user };
    }
    return { detected, user };
  }
  const box = spanned(a, b);
  return box.w > MIN_SIDE && box.h > MIN_SIDE ? { detected, user: [...user, box] } : { detected, user };
}

export const spanned = (a, b) => ({ x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(b.x - a.x), h: Math.abs(b.y - a.y) });

export const strokeMove = (moved, a, b) => Math.max(moved, Math.abs(b.x - a.x) + Math.abs(b.y - a.y));

export const nextZoom = (zoom, d) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom + d * ZOOM_STEP));

// The display width at zoom 1: the picture's width, at most the scroll area's width less 30.
export function baseWidth(naturalWidth, areaWidth) {
  const maxW = (areaWidth || 900) - 30;
  return naturalWidth ? Math.min(naturalWidth, maxW) : maxW;
}

// The display size at a zoom.
export function displaySize(base, zoom, naturalW, naturalH) {
  const w = Math.round(base * zoom);
  return { w, h: naturalW ? Math.round((w * naturalH) / naturalW) : 0 };
}

// The approved picture's size: the longer side at most maxDim, never enlarged.
export function approvedSize(w, h, maxDim) {
  const longer = Math.max(w, h);
  const s = longer > maxDim ? maxDim / longer : 1;
  return { w: Math.max(1, Math.round(w * s)), h: Math.max(1, Math.round(h * s)) };
}
