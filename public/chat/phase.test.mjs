import { test, mock } from "node:test";
import assert from "node:assert/strict";

// The phase line writes into the element "mixphase"; a stand-in document holds it.
const el = { innerHTML: "" };
globalThis.document = { getElementById: (id) => (id === "mixphase" ? el : null) };
const { dlProgHTML, setMixPhase, startMixPhase, stopMixPhase, setDlProg, phaseInner, MIX_TICK } = await import("./phase.js");

const label = (html) => /<div class="dllbl">([^<]*)<\/div>/.exec(html)?.[1];
const width = (html) => /width:([^"]*)"/.exec(html)?.[1];

test("the picture download bar reads its chunks and percent; non-numbers count as 0", () => {
  const cases = [
    [{ done: 3, total: 8 }, "Downloading picture · 3/8 chunks · 38%", "38%"],
    [{ done: 1, total: 8 }, "Downloading picture · 1/8 chunks · 13%", "13%"],
    [{ done: 5, total: 0 }, "Downloading picture · 5/0 chunks · 0%", "0%"],
    [{ done: "3", total: "8\"><b>" }, "Downloading picture · 0/0 chunks · 0%", "0%"],
    [{ done: NaN, total: Infinity }, "Downloading picture · 0/0 chunks · 0%", "0%"],
    [null, "Downloading picture · 0/0 chunks · 0%", "0%"],
  ];
  for (const [d, text, w] of cases) {
    const html = dlProgHTML(d);
    assert.equal(label(html), text, JSON.stringify(d));
    assert.equal(width(html), w);
  }
});

test("the line types its step, moves on to Thinking, and a second sent changes nothing", (t) => {
  t.mock.timers.enable({ apis: ["setInterval"] });
  const typed = () => el.innerHTML.replace(/<span class="cursor"><\/span>$/, "");
  startMixPhase();
  t.mock.timers.tick(MIX_TICK * 4);
  assert.equal(typed(), "Send");
  // Sent before step 0 finished: Thinking from its first character.
  setMixPhase(1);
  t.mock.timers.tick(MIX_TICK);
  assert.equal(typed(), "T");
  t.mock.timers.tick(MIX_TICK * 40);
  assert.equal(typed(), "Thinking...");
  // A resend after a redeem signals sent again: the line neither restarts nor moves back.
  setMixPhase(1);
  setMixPhase(0);
  t.mock.timers.tick(MIX_TICK * 40);
  assert.equal(typed(), "Thinking...");
  assert.equal(phaseInner().startsWith("Thinking..."), true);
  stopMixPhase();
});

test("a redraw during the download shows the bar, not the phase word", (t) => {
  t.mock.timers.enable({ apis: ["setInterval"] });
  startMixPhase();
  setMixPhase(1);
  t.mock.timers.tick(MIX_TICK * 3);
  setDlProg({ done: 3, total: 8 });
  assert.equal(label(el.innerHTML), "Downloading picture · 3/8 chunks · 38%");
  t.mock.timers.tick(MIX_TICK * 40);
  assert.equal(label(phaseInner()), "Downloading picture · 3/8 chunks · 38%");
  startMixPhase();
  assert.equal(phaseInner().includes("dlprog"), false);
  stopMixPhase();
});

test("the typing stops and resets once the bubble is gone", (t) => {
  t.mock.timers.enable({ apis: ["setInterval"] });
  const real = globalThis.document.getElementById;
  startMixPhase();
  t.mock.timers.tick(MIX_TICK * 2);
  globalThis.document.getElementById = () => null;
  t.mock.timers.tick(MIX_TICK);
  assert.equal(phaseInner(), '<span class="cursor"></span>');
  globalThis.document.getElementById = real;
  // Reset to -1: step 0 may show again.
  setMixPhase(0);
  t.mock.timers.tick(MIX_TICK);
  assert.equal(el.innerHTML.startsWith("S"), true);
  stopMixPhase();
});
