// Small layouts in the real window, checked by what the screen shows: a switch's explanation
// with a bold run, the brand mark, the download button over a small picture, the picker's rows
// and the footer next to a long status line.
import assert from "node:assert/strict";

import { AppWindow, TERMS_ACCEPTED, TUTORIAL_OFF, appEnv, freshHome, sharedWindow, startSandbox } from "./harness.mjs";

const home = freshHome("layout");
const s = new AppWindow("layout");
const { after, before, describe, it } = sharedWindow(s, { home });
let sandbox;

// A 24×24 PNG, drawn smaller than its download button.
const SMALL_PNG =
  "iVBORw0KGgoAAAANSUhEUgAAABgAAAAYCAIAAABvFaqvAAAAH0lEQVR4nGO4sMCBKohh1KBRg0YNGjVo1KBRgwbeIAAd2MwuMjf0XwAAAABJRU5ErkJggg==";
const page = (body, ...args) =>
  s.runAsync(
    `Promise.all(["shell/state.js", "chat/view.js"].map((p) => import(new URL(p, location.href))))` +
      `.then(([{ state: st }, view]) => (async () => { ${body} })()).then(done, (e) => done({ error: String(e) }))`,
    ...args
  );
// The number of lines an element's text takes on screen.
const lines = (css) =>
  s.run(`const el = document.querySelector(arguments[0]); const r = document.createRange(); r.selectNodeContents(el);
    return new Set([...r.getClientRects()].filter((x) => x.width > 0).map((x) => Math.round(x.top))).size;`, css);

before(async () => {
  sandbox = await startSandbox(home);
  await s.launchWithSettings({ env: appEnv(home, sandbox.vars), settings: { ...TUTORIAL_OFF, ...TERMS_ACCEPTED } });
  await s.ready();
  await s.catalogueLoaded();
  await s.closeSheets();
});

after(async () => {
  await s.stop();
  sandbox?.stop();
});

describe("layouts", () => {
  it("the brand mark's asterisks stay inside the bubble", async () => {
    await s.waitFor("return !!document.querySelector('.brandmark .logomark')");
    const r = await s.run(`const svg = document.querySelector(".brandmark .logomark");
      const bubble = svg.querySelector(".lg-b").getBBox();
      return [...svg.querySelectorAll(".lg-a")].map((t) => { const b = t.getBBox(); return Math.round((bubble.x + bubble.width - (b.x + b.width)) * 10) / 10; });`);
    assert.equal(r.length, 3);
    for (const gap of r) assert.ok(gap >= 4, JSON.stringify(r));
    await s.shot("brand-mark");
  });

  it("the Pipelining explanation keeps its bold run inside the text", async () => {
    await s.click("[data-click='openSettings'].btn");
    await s.click("#setScrim [data-page='net']");
    await s.run("document.getElementById('swPipeline').scrollIntoView({ block: 'center' })");
    const r = await s.run(`const small = document.getElementById("swPipeline").closest(".swrow").querySelector("small");
      const bold = small.querySelector("b"); const comma = bold.nextSibling;
      const range = document.createRange(); range.setStart(comma, 0); range.setEnd(comma, 1);
      return { display: getComputedStyle(bold).display, commaText: comma.textContent[0],
        commaOnBoldLine: Math.abs(range.getBoundingClientRect().bottom - bold.getClientRects()[bold.getClientRects().length - 1].bottom) < 2 };`);
    assert.deepEqual(r, { display: "inline", commaText: ",", commaOnBoldLine: true });
    await s.shot("settings-pipelining");
    await s.closeSheets();
  });

  it("the download button over a small picture reads on one line and starts at the picture's left edge", async () => {
    await page(`st.messages.splice(0, st.messages.length, { role: "you", text: "draw a dot" },
        { role: "ai", text: "", img: true, model: "demo-picture", images: [{ mimeType: "image/png", data: arguments[0] }] });
      view.renderThread();`, SMALL_PNG);
    await s.click("#threadCol .fig");
    await s.waitFor("return document.querySelector('#threadCol .fig').classList.contains('open')");
    await s.shot("small-picture-download");
    // The arrow and the word sit side by side, the word on one line of its own height.
    const r = await s.run(`const b = document.querySelector("#threadCol .fig .savebtn"); const word = b.querySelector("span");
      const arrow = document.createRange(); arrow.selectNodeContents(b.firstChild);
      const mid = (x) => (x.top + x.bottom) / 2; const w = word.getBoundingClientRect();
      return { lh: parseFloat(getComputedStyle(word).lineHeight) || parseFloat(getComputedStyle(word).fontSize) * 1.4,
        wordHeight: w.height, apart: Math.abs(mid(arrow.getBoundingClientRect()) - mid(w)), arrowLeft: arrow.getBoundingClientRect().right <= w.left + 1 };`);
    assert.ok(r.wordHeight < 1.5 * r.lh && r.apart < r.lh / 2 && r.arrowLeft, JSON.stringify(r));
    // Wider than the picture, the button grows to the right, never out of the answer's column.
    const edge = await s.run(`const fig = document.querySelector("#threadCol .fig").getBoundingClientRect();
      const b = document.querySelector("#threadCol .fig .savebtn").getBoundingClientRect();
      return { fig: Math.round(fig.left), figWidth: Math.round(fig.width), button: Math.round(b.left), buttonWidth: Math.round(b.width) };`);
    assert.ok(edge.buttonWidth > edge.figWidth && edge.button >= edge.fig, JSON.stringify(edge));
  });

  it("a picker row's kind badge sits beside the model's name and holds its word", async () => {
    await s.click("#modelChip");
    await s.waitFor("return document.getElementById('modelMenu').classList.contains('open')");
    const r = await s.run(`return [...document.querySelectorAll("#modelMenu .mitem .l1")].map((l1) => {
        const badge = l1.querySelector(".badge").getBoundingClientRect(); const name = document.createRange();
        name.selectNodeContents(l1.firstChild); const n = name.getBoundingClientRect();
        return { beside: badge.left >= n.right && Math.abs((badge.top + badge.bottom) / 2 - (n.top + n.bottom) / 2) < n.height / 2,
          holds: l1.querySelector(".badge").scrollWidth <= Math.ceil(badge.width) };
      });`);
    assert.ok(r.length > 0 && r.every((x) => x.beside && x.holds), JSON.stringify(r));
    await s.shot("picker-badges");
    await s.click("#modelChip");
  });

  it("the footer's note stays on one line beside a long status line", async () => {
    // A turn's figures with their caveat, as a free answer leaves them.
    await s.run(`document.getElementById("price").textContent = "free · 188 in · 51 out · 2,048 thinking";
      document.getElementById("priceNote").textContent = "(estimated, unlisted model)";`);
    for (const css of [".compfoot .note", ".compfoot .appver", ".compfoot .price", ".compfoot .pnote"]) assert.equal(await lines(css), 1, css);
    await s.shot("footer-long-price");
    // A status line longer than the footer wraps itself, and the note still takes one line.
    await page(`const { setStatus } = await import(new URL("shell/status.js", location.href));
      setStatus("session credit low — redeeming held credit… and a long tail that fills the footer's line well past its width");`);
    assert.equal(await lines(".compfoot .note"), 1);
    assert.equal(await lines(".compfoot .appver"), 1);
    await s.shot("footer-long-status");
  });
});
