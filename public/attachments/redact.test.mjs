// The review's geometry: padding, taps and drawn boxes, zoom limits and the approved size.
import { describe, test } from "node:test";
import assert from "node:assert/strict";

import { approvedSize, baseWidth, displaySize, endStroke, nextZoom, pixelRect, pointerPos } from "./redact.js";

const near = (a, b) => Math.abs(a - b) < 1e-9;

describe("review geometry", () => {
  test("a box is blacked out with its padding", () => {
    const r = pixelRect({ x: 0.1, y: 0.2, w: 0.3, h: 0.05 }, 1000, 1000);
    assert.ok(near(r.x, 94) && near(r.x + r.w, 406) && near(r.y, 194) && near(r.y + r.h, 256), JSON.stringify(r));
  });

  test("a tap removes the user box under it first, then a detected one; a small drag adds nothing", () => {
    const detected = [{ x: 0.1, y: 0.1, w: 0.2, h: 0.2 }];
    const user = [{ x: 0.15, y: 0.15, w: 0.1, h: 0.1 }, { x: 0.6, y: 0.6, w: 0.1, h: 0.1 }];
    const a = { x: 0.2, y: 0.2 };
    let next = endStroke({ detected, user }, a, { x: 0.21, y: 0.205 }, 0.015);
    assert.deepEqual(next, { detected, user: [user[1]] });
    next = endStroke(next, a, a, 0);
    assert.deepEqual(next, { detected: [], user: [user[1]] });
    // The padded edge still counts as inside.
    assert.equal(endStroke({ detected, user: [] }, { x: 0.094, y: 0.306 }, { x: 0.094, y: 0.306 }, 0).detected.length, 0);
    assert.deepEqual(endStroke({ detected, user: [] }, { x: 0.9, y: 0.9 }, { x: 0.9, y: 0.9 }, 0), { detected, user: [] });
    // Drags: both sides must exceed 0.008.
    assert.deepEqual(endStroke({ detected: [], user: [] }, { x: 0.5, y: 0.5 }, { x: 0.505, y: 0.6 }, 0.105).user, []);
    assert.deepEqual(endStroke({ detected: [], user: [] }, { x: 0.6, y: 0.7 }, { x: 0.5, y: 0.5 }, 0.3).user, [{ x: 0.5, y: 0.5, w: 0.09999999999999998, h: 0.19999999999999996 }]);
  });

  test("pointer positions are clamped to the picture", () => {
    const rect = { left: 10, top: 20, width: 200, height: 100 };
    assert.deepEqual(pointerPos(110, 70, rect), { x: 0.5, y: 0.5 });
    assert.deepEqual(pointerPos(-50, 500, rect), { x: 0, y: 1 });
  });

  test("zoom steps of 25 points between 40 % and 500 %", () => {
    let z = 1;
    for (let i = 0; i < 20; i += 1) z = nextZoom(z, 1);
    assert.equal(z, 5);
    for (let i = 0; i < 30; i += 1) z = nextZoom(z, -1);
    assert.equal(z, 0.4);
    assert.equal(nextZoom(0.4, 1), 0.65);
    assert.equal(nextZoom(1, 1), 1.25);
  });

  test("display sizes and the approved picture's size", () => {
    assert.equal(baseWidth(4000, 930), 900);
    assert.equal(baseWidth(300, 930), 300);
    assert.equal(baseWidth(0, 0), 870);
    assert.deepEqual(displaySize(900, 1.25, 4000, 3000), { w: 1125, h: 844 });
    assert.deepEqual(approvedSize(4000, 3000, 1600), { w: 1600, h: 1200 });
    assert.deepEqual(approvedSize(1200, 800, 1600), { w: 1200, h: 800 });
    assert.deepEqual(approvedSize(10000, 1, 1600), { w: 1600, h: 1 });
  });
});
