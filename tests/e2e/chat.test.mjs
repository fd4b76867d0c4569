// The conversation in the real window against the sandbox: the model picker, the provider terms
// sheet, the composer and its live-data nudge, a long Markdown answer typed out in slices, and the
// scroll model with the question navigator.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { AppWindow, TUTORIAL_OFF, appEnv, artifacts, freshHome, sharedWindow, startSandbox, until } from "./harness.mjs";
import { decodePng, differingPixels } from "./png.mjs";

const home = freshHome("chat");
// What every paid turn costs in the sandbox here: below the charge the core would call too high.
const CHARGE = 40;
const s = new AppWindow("chat");
const { after, before, describe, it } = sharedWindow(s, { home });
let sandbox;

const text = (css) => s.run("return document.querySelector(arguments[0])?.textContent ?? null", css);
// Runs `body` in the page with the page's own modules: st (state), view, scroll, picker.
const page = (body, ...args) =>
  s.runAsync(
    `Promise.all(["shell/state.js", "chat/view.js", "chat/scroll.js", "chat/picker.js"].map((p) => import(new URL(p, location.href))))` +
      `.then(([{ state: st }, view, sc, picker]) => (async () => { ${body} })()).then(done, (e) => done({ error: String(e) }))`,
    ...args
  );

const LONG_ANSWER = [
  "## Sorting in three languages",
  "",
  "Here is **quicksort** with `partition`, see https://example.org/sort (details).",
  "",
  "```python",
  "def qs(xs):",
  "    if len(xs) < 2:",
  "        return xs",
  "    p, *rest = xs",
  "    return qs([x for x in rest if x < p]) + [p] + qs([x for x in rest if x >= p])",
  "```",
  "",
  "| language | average | worst |",
  "|:---|:---:|---:|",
  "| Python | n log n | n² |",
  "| C | n log n | n² |",
  "",
  "- a [link](https://example.org/docs)",
  "- a [bad link](javascript:alert(1))",
  "- <script>window.__pwned = 1</script> and <img src=x onerror=\"window.__pwned = 2\">",
  "",
  "> Quoted wisdom.",
].join("\n");

before(async () => {
  sandbox = await startSandbox(home, { control: true });
  await s.launchWithSettings({
    env: appEnv(home, sandbox.vars),
    settings: { ...TUTORIAL_OFF, "corvl.termsAccepted": null },
  });
  await s.ready();
  await s.catalogueLoaded();
  // No terms were accepted: the start-up check asks for the free model's once the route is up.
  await s.waitFor("return document.getElementById('termsScrim').classList.contains('open')", { timeoutMs: 120000 });
  await s.closeSheets();
});

after(async () => {
  await s.stop();
  sandbox?.stop();
});

describe("chat view", () => {
  it("starts with the composer ready and Send disabled; Shift+Enter breaks the line", async () => {
    assert.equal(await s.run("return document.getElementById('input').placeholder"), "Ask anything…");
    assert.equal(await s.run("return document.getElementById('sendBtn').disabled"), true);
    assert.equal(await text("#price"), "ready");
    await s.typeInto("#input", "first line");
    await s.cmd("POST", "/actions", {
      actions: [{ type: "key", id: "kb", actions: [
        { type: "keyDown", value: "\uE008" }, { type: "keyDown", value: "\uE007" }, { type: "keyUp", value: "\uE007" }, { type: "keyUp", value: "\uE008" },
        { type: "keyDown", value: "x" }, { type: "keyUp", value: "x" }] }],
    });
    assert.equal(await s.run("return document.getElementById('input').value"), "first line\nx");
    assert.equal(await s.run("return document.getElementById('sendBtn').disabled"), false);
    await s.typeInto("#input", "");
    assert.equal(await s.run("return document.getElementById('sendBtn').disabled"), true);
  });

  it("lists the catalogue in the picker; an unknown vendor's terms are asked once, also after a reload", async () => {
    await s.click("#modelChip");
    await s.waitFor("return document.getElementById('modelMenu').classList.contains('open')");
    assert.equal(await s.run("return document.querySelectorAll('#modelMenu .mitem').length"), 6);
    await s.shot("picker");
    // Each kind chip filters, and the list stays open while it redraws.
    const badges = () => s.run("return [...document.querySelectorAll('#modelMenu .mitem .badge')].map((b) => b.textContent)");
    const all = await badges();
    for (const [label, kind] of [["Chatbot", "Chatbot"], ["Image gen", "Image gen"], ["All", null]]) {
      await s.click(`//*[@id='modelMenu']//button[contains(@class, 'fchip') and normalize-space(.)='${label}']`, "xpath");
      await s.waitFor(`return document.querySelector("#modelMenu .fchip.on")?.textContent === ${JSON.stringify(label)}`);
      assert.equal(await s.isOpen("modelMenu"), true, label);
      const shown = await badges();
      assert.deepEqual(shown, kind ? all.filter((b) => b === kind) : all, label);
      if (kind === "Chatbot") await s.shot("picker-chatbot");
    }
    await s.click("//*[@id='modelMenu']//button[contains(., 'Demo (paid)')]", "xpath");
    await s.waitFor("return document.getElementById('termsScrim').classList.contains('open')");
    assert.match(await text("#termsBody"), /This provider publishes no formal terms page\./);
    assert.equal(await s.run("return document.getElementById('termsAccept').disabled"), true);
    await s.shot("terms");
    await s.click("#termsAgree");
    await s.click("#termsAccept");
    await s.waitFor("return document.getElementById('modelName').textContent === 'Demo (paid)'");
    // A second model of the same vendor opens no sheet, also after a reload.
    await s.reload();
    await s.ready();
    await s.catalogueLoaded();
    await s.closeSheets();
    await s.click("#modelChip");
    await s.click("//*[@id='modelMenu']//button[contains(., 'Demo (paid)')]", "xpath");
    await s.waitFor("return document.getElementById('modelName').textContent === 'Demo (paid)'");
    assert.equal(await s.isOpen("termsScrim"), false);
  });

  it("holds a time-sensitive question with live data off and shows the nudge", async () => {
    await s.run("localStorage.setItem('corvl.liveData', '0')");
    await page("st.models.forEach((m) => (m.live = true));");
    await s.typeInto("#input", "What is the weather in Lisbon today?");
    await s.pressKey("\uE007");
    await s.waitFor("return !document.getElementById('liveNudge').classList.contains('hidden')");
    assert.equal(await s.run("return document.getElementById('input').value"), "What is the weather in Lisbon today?");
    await s.shot("nudge");
    await s.run("document.getElementById('liveNudge').classList.add('hidden'); localStorage.removeItem('corvl.liveData')");
    await s.typeInto("#input", "");
  });

  it("types out a long Markdown answer in slices; markup in the answer stays text", async () => {
    const r = await page(
      `st.messages.splice(0, st.messages.length, { role: "you", text: "Sort this (see https://example.org/q)." },
         { role: "ai", text: "", streaming: true, model: "demo-paid" });
       view.renderThread();
       const m = st.messages[1];
       const text = arguments[0];
       for (let i = 0; i < text.length; i += 37) { m.text += text.slice(i, i + 37); view.updateStreaming(); }
       const streamed = document.getElementById("mb1").textContent;
       m.streaming = false; view.renderThread();
       return { streamed, final: document.getElementById("mb1").textContent };`,
      LONG_ANSWER
    );
    assert.equal(r.error, undefined);
    assert.equal(r.streamed, r.final);
    const facts = await s.run(`
      const b = document.getElementById("mb1");
      return { pwned: window.__pwned ?? null, scripts: b.querySelectorAll("script, img").length,
        table: !!b.querySelector("table.mdt"), code: !!b.querySelector("pre.mdcode"),
        links: [...document.querySelectorAll("#threadCol a.alink")].map((a) => a.getAttribute("href")),
        question: document.querySelector("#mb0").innerHTML };`);
    assert.equal(facts.pwned, null);
    assert.equal(facts.scripts, 0);
    assert.ok(facts.table && facts.code);
    assert.ok(!facts.links.some((h) => /^javascript:/i.test(h)));
    assert.ok(facts.links.includes("https://example.org/docs"));
    assert.match(facts.question, /<\/a>\)\.$/);
    await s.shot("markdown");
    // Picture data with a quote in it: a broken picture, never markup.
    const pic = await page(`st.messages.push({ role: "ai", text: "", model: "demo-picture", images: [{ mimeType: "image/png", data: 'AA" onerror="window.__pwned = 3' }] });
      view.renderThread();
      const imgs = [...document.querySelectorAll("#mb2 img")];
      // Until the browser has given up on the picture (any error handler would have run by then).
      for (let i = 0; i < 600 && !imgs.every((x) => x.complete); i++) await new Promise((res) => requestAnimationFrame(res));
      return { srcs: imgs.map((i) => i.getAttribute("src")), attrs: imgs.flatMap((i) => i.getAttributeNames()), pwned: window.__pwned ?? null };`);
    assert.deepEqual(pic.srcs, ["data:image/png;base64,"]);
    assert.ok(!pic.attrs.includes("onerror"), JSON.stringify(pic.attrs));
    assert.equal(pic.pwned, null);
  });

  it("streams tables, lists and code line by line: after every slice the body is the whole text's markup", async () => {
    const shapes = [
      "| name | value |\n|:--|--:|\n| alpha | **1** |\n| beta | 2 |\n| gamma | `3` |\nAfter the table.",
      "- first\n- second with [a link](https://example.org)\n1. then ordered\n2) two\nplain line\n> quoted",
      "```python\ndef f(x):\n    return x * 2\n\n\nprint(f(21))\n```\n| not | closed",
      "> - not a list\n- > not a quote\n| a | b |\n| c | d |\n```\n| in code |\n- in code",
    ];
    const r = await page(
      `const { mdHtml } = await import(new URL("markdown.js", location.href));
       const { CURSOR } = await import(new URL("chat/phase.js", location.href));
       const parsed = document.createElement("div");
       const norm = (html) => ((parsed.innerHTML = html), parsed.innerHTML);
       const bad = [];
       let kept = null;
       for (const [k, text] of arguments[0].entries()) {
         st.messages.splice(0, st.messages.length, { role: "you", text: "shape " + k }, { role: "ai", text: "", streaming: true, model: "demo-paid" });
         view.renderThread();
         const m = st.messages[1];
         let firstRow = null;
         for (let i = 0; i < text.length; i += 3) {
           m.text += text.slice(i, i + 3);
           view.updateStreaming();
           const b = document.getElementById("mb1");
           const shown = [...b.children].map((seg) => seg.innerHTML).join("");
           if (shown !== norm(mdHtml(m.text, CURSOR))) bad.push({ k, sofar: m.text, shown });
           // The first body row, once its line is complete.
           if (k === 0 && m.text.includes("| beta")) firstRow ??= b.querySelector("tbody tr");
         }
         if (k === 0) kept = firstRow !== null && firstRow === document.querySelector("#mb1 tbody tr");
       }
       return { bad: bad.slice(0, 3), kept };`,
      shapes
    );
    assert.equal(r.error, undefined, r.error);
    assert.deepEqual(r.bad, []);
    // The table's first body row was appended once and stayed while the rest arrived.
    assert.equal(r.kept, true);
  });

  it("a long heading, list item, table line, line of digits and white space are written as they arrive, as the text so far shows them", async () => {
    // Longer than the stream renderer's piece length, shorter than a paragraph chunk.
    const words = (unit) => unit.repeat(Math.ceil(5000 / unit.length)).slice(0, 5000);
    const shapes = [
      `Intro.\n## ${words("a heading with **bold** ")}\nafter`,
      `- a\n- ${words("an item with `code` ")}\n1. ${words("an *ordered* one ")}\n- c`,
      `| h | h |\n|:--:|---|\n| ${words("a cell ")} | ${words("b | ")}\n| 1 | 2 |\nafter`,
      `| ${words("head | ")}|\n|---|---|\n| 1 | 2 |`,
      `| a | b |\n${words("|:--:")}|\n| 1 | 2 |\nafter`,
      `| a | b |\n| ${words("--- | ")}\n| 1 | 2 |`,
      `Intro.\n${words("1234567890")}\n- a\n-${words(" \t")}\n- b`,
      `\`\`\`\ncode\n${words(" \t")}x\n\`\`\`\nafter`,
    ];
    const r = await page(
      `const { CURSOR } = await import(new URL("chat/phase.js", location.href));
       const { wholeTextViews } = await import(new URL("chat/stream.js", location.href));
       const { mdHtml } = await import(new URL("markdown.js", location.href));
       const parsed = document.createElement("div");
       const norm = (html) => ((parsed.innerHTML = html), parsed.innerHTML);
       // The body as the user sees it: a block taken back is hidden until the next slice.
       const seen = (b) => {
         parsed.innerHTML = [...b.children].map((seg) => seg.innerHTML).join("");
         for (const el of parsed.querySelectorAll("[hidden]")) el.remove();
         return parsed.innerHTML;
       };
       const bad = [];
       for (const [k, text] of arguments[0].entries()) {
         st.messages.splice(0, st.messages.length, { role: "you", text: "long line " + k }, { role: "ai", text: "", streaming: true, model: "demo-paid" });
         view.renderThread();
         const m = st.messages[1];
         for (let i = 0; i < text.length; i += 200) {
           m.text += text.slice(i, i + 200);
           view.updateStreaming();
           const shown = seen(document.getElementById("mb1"));
           if (!wholeTextViews(m.text, CURSOR).some((v) => norm(v) === shown) && bad.length < 3) bad.push({ k, sofar: m.text.slice(-60), shown: shown.slice(-300) });
         }
         m.streaming = false;
         view.renderThread();
         if (document.getElementById("mb1").innerHTML !== norm(mdHtml(text))) bad.push({ k, final: true });
       }
       return { bad };`,
      shapes
    );
    assert.equal(r.error, undefined, r.error);
    assert.deepEqual(r.bad, []);
  });

  it("a long streamed code block, table and paragraph are written in chunks and look the same as the whole text's", async () => {
    // Empty lines and characters to escape at the chunk edges (every 32 lines).
    const lines = [];
    for (let i = 0; i < 100; i++) lines.push([31, 32, 63, 64].includes(i) ? "" : `  line ${i} <b>&amp;</b> ${"x".repeat((i * 7) % 90)}`);
    // The table's widest cells come early: its later chunks take the first chunk's column widths.
    const rows = Array.from({ length: 100 }, (_, i) => `| row ${i % 10} <b>&amp;</b> | ${"y".repeat(i % 10)} | **${i % 3}** |`);
    const shapes = [
      ["code", "```js\n" + lines.join("\n") + "\n```\nAfter the code."],
      ["open code ending in an empty line", "```\n" + lines.slice(0, 64).join("\n") + "\n"],
      ["table", "| name | note | n |\n|:--|:--:|--:|\n" + rows.join("\n") + "\nAfter the table."],
      ["paragraph", lines.filter((l) => l).join("\n") + "\n\n> " + lines.slice(0, 80).join("\n> ")],
    ];
    // The thread at a few scroll positions, the cursor's blink and the composer's caret held still.
    const views = async (tops) => {
      const out = [];
      for (const top of tops) {
        const at = await s.run(`const t = document.getElementById("thread"); t.scrollTop = arguments[0]; document.activeElement?.blur?.();
          for (const a of document.getAnimations()) { a.pause(); a.currentTime = 0; }
          const pre = document.querySelector("#mb1 pre, #mb1 .mdtwrap, #mb1 p");
          const a = document.getElementById("mb1").getBoundingClientRect();
          const v = t.getBoundingClientRect();
          const top = Math.max(a.top, v.top);
          return { at: [t.scrollTop, t.scrollHeight, pre.scrollWidth, pre.scrollHeight].join(" "),
            rect: { x: Math.ceil(a.left), y: Math.ceil(top), w: Math.floor(a.width), h: Math.floor(Math.min(a.bottom, v.bottom) - top) } };`, top);
        await s.runAsync("requestAnimationFrame(() => requestAnimationFrame(() => done(true)))");
        out.push({ ...at, png: await s.cmd("GET", "/screenshot") });
      }
      return out;
    };
    for (const [label, text] of shapes) {
      const r = await page(
        `const { mdHtml } = await import(new URL("markdown.js", location.href));
         const { CURSOR } = await import(new URL("chat/phase.js", location.href));
         const parsed = document.createElement("div");
         const norm = (html) => ((parsed.innerHTML = html), parsed.innerHTML);
         // The streamed body as one element per block: code chunks joined, each without the line
         // feed that keeps an empty last line of a finished chunk.
         // Table chunks as one table's rows, paragraph chunks as lines after a break (without the
         // break that keeps an empty last line of a finished chunk).
         const joined = (b) => {
           parsed.innerHTML = [...b.children].map((seg) => seg.innerHTML).join("");
           for (const pre of parsed.querySelectorAll("pre.mdcode")) {
             const codes = [...pre.querySelectorAll("code")].map((c) => c.innerHTML);
             const own = codes.map((c, i) => (i < codes.length - 1 && c.endsWith("\\n") ? c.slice(0, -1) : c));
             pre.innerHTML = "<code>" + own.join("\\n") + "</code>";
           }
           for (const wrap of parsed.querySelectorAll(".mdtwrap")) {
             const [first, ...more] = wrap.querySelectorAll("table");
             for (const t of more) { first.tBodies[0].append(...t.tBodies[0].childNodes); t.remove(); }
             first.querySelector("colgroup")?.remove();
             first.classList.remove("mdtfix");
             first.removeAttribute("style");
           }
           for (const br of parsed.querySelectorAll("br.mdpe")) br.remove();
           for (const span of parsed.querySelectorAll(".mdpc")) span.replaceWith(document.createElement("br"), ...span.childNodes);
           return parsed.innerHTML;
         };
         st.messages.splice(0, st.messages.length, { role: "you", text: "long" }, { role: "ai", text: "", streaming: true, model: "demo-paid" });
         view.renderThread();
         const m = st.messages[1];
         const text = arguments[0];
         const bad = [];
         for (let i = 0; i < text.length; i += 11) {
           m.text += text.slice(i, i + 11);
           view.updateStreaming();
           const want = norm(mdHtml(m.text, CURSOR));
           const shown = joined(document.getElementById("mb1"));
           if (shown !== want && bad.length < 3) bad.push({ sofar: m.text.slice(-60), shown: shown.slice(-200), want: want.slice(-200) });
         }
         const b = document.getElementById("mb1");
         const t = document.getElementById("thread");
         return { bad, chunks: b.querySelectorAll(".mdcl, .mdtc, .mdpc").length,
           height: b.offsetHeight, tops: [0.2, 0.5, 0.8].map((f) => Math.round(f * (t.scrollHeight - t.clientHeight))) };`,
        text
      );
      assert.equal(r.error, undefined, r.error);
      assert.deepEqual(r.bad, [], label);
      assert.ok(r.chunks >= 1, `${label}: written in chunks`);
      const streamed = await views(r.tops);
      const whole = await page(`const { mdHtml } = await import(new URL("markdown.js", location.href));
        const { CURSOR } = await import(new URL("chat/phase.js", location.href));
        const b = document.getElementById("mb1");
        b.innerHTML = mdHtml(st.messages[1].text, CURSOR);
        return b.offsetHeight;`);
      assert.equal(whole, r.height, `${label}: the same height`);
      const shown = await views(r.tops);
      for (let i = 0; i < r.tops.length; i++) {
        assert.equal(streamed[i].at, shown[i].at, `${label}: scroll position and sizes`);
        // The answer's visible part, pixel for pixel.
        if (!differingPixels(decodePng(streamed[i].png), decodePng(shown[i].png), shown[i].rect)) continue;
        for (const [kind, { png }] of [["streamed", streamed[i]], ["whole", shown[i]]])
          writeFileSync(join(artifacts, `chat-long-${label.replace(/ /g, "-")}-${r.tops[i]}-${kind}.png`), Buffer.from(png, "base64"));
        assert.fail(`${label}: the view at ${r.tops[i]} px differs (both kept in ${artifacts})`);
      }
    }
    await s.shot("long-streamed");
    await page(`st.messages.splice(0, st.messages.length); view.renderThread();`);
  });

  it("a redraw replaces only the rows that changed and shows what a full redraw shows", async () => {
    const r = await page(`
      const col = document.getElementById("threadCol");
      const clean = () => col.innerHTML.replace(/ qcurrent/g, "");
      // The markup after this redraw, against a full one from nothing; and which rows were kept.
      const step = (label, change) => {
        const before = [...col.children];
        change();
        view.renderThread();
        const after = [...col.children];
        const got = clean();
        col.innerHTML = "";
        view.renderThread();
        return { label, same: got === clean(), kept: after.map((el) => before.indexOf(el)) };
      };
      const msgs = [];
      for (let i = 0; i < 3; i++) msgs.push({ role: "you", text: "q" + i }, { role: "ai", text: "**a" + i + "**", model: "demo-picture",
        images: i === 1 ? [{ mimeType: "image/png", data: "iVBORw0KGgo=" }] : undefined });
      st.messages.splice(0, st.messages.length, ...msgs);
      picker.selectModel(st.models.find((m) => m.model === "demo-picture") || st.models[0]);
      st.editTarget = null;
      view.renderThread();
      const out = [];
      out.push(step("a question and an empty answer appended", () => st.messages.push({ role: "you", text: "q3" }, { role: "ai", text: "", streaming: true, model: "demo-free" })));
      out.push(step("the answer finished", () => Object.assign(st.messages[7], { text: "done **now**", streaming: false })));
      out.push(step("a picture chosen for editing", () => (st.editTarget = { mi: 3, i: 0 })));
      out.push(step("the edit consumed by the next question", () => {
        st.editTarget = null;
        st.messages.push({ role: "you", text: "q4", editRef: true }, { role: "err", text: "failed", retry: { text: "q4" } });
      }));
      out.push(step("an older turn removed (Retry of an earlier error)", () => st.messages.splice(2, 2)));
      out.push(step("the last two rows removed (a cancelled upload)", () => st.messages.splice(-2, 2)));
      return out;`);
    assert.equal(r.error, undefined, r.error);
    assert.deepEqual(r, [
      { label: "a question and an empty answer appended", same: true, kept: [0, 1, 2, 3, 4, 5, -1, -1] },
      { label: "the answer finished", same: true, kept: [0, 1, 2, 3, 4, 5, 6, -1] },
      { label: "a picture chosen for editing", same: true, kept: [0, 1, 2, -1, 4, 5, 6, 7] },
      { label: "the edit consumed by the next question", same: true, kept: [0, 1, 2, -1, 4, 5, 6, 7, -1, -1] },
      // Every row after the removed turn changes its index, and with it its markup: most rows
      // change, and the thread is drawn afresh.
      { label: "an older turn removed (Retry of an earlier error)", same: true, kept: [-1, -1, -1, -1, -1, -1, -1, -1] },
      { label: "the last two rows removed (a cancelled upload)", same: true, kept: [0, 1, 2, 3, 4, 5] },
    ]);
  });

  it("stops following on a user scroll, follows again near the end, and navigates questions", async () => {
    const r = await page(`
      const msgs = [];
      for (let i = 1; i <= 5; i++) msgs.push({ role: "you", text: "question " + i }, { role: "ai", text: ("answer " + i + "\\n\\n").repeat(30) });
      st.messages.splice(0, st.messages.length, ...msgs);
      sc.scroll.followStream = true; sc.scroll.pinQuestion = false;
      view.renderThread();
      const t = document.getElementById("thread");
      const atEnd = t.scrollHeight - t.scrollTop - t.clientHeight < 2;
      const tick = () => new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
      // A wheel, then the scroll it causes.
      t.dispatchEvent(new WheelEvent("wheel", { deltaY: -400 }));
      t.scrollTop = 0; await tick();
      const afterWheel = sc.scroll.followStream;
      st.messages[st.messages.length - 1].text += "more\\n\\nmore"; view.renderThread();
      const kept = t.scrollTop;
      // A pointer on the thread (a scrollbar drag) back to within 80 px of the end.
      await new Promise((res) => setTimeout(res, 300));
      t.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
      t.scrollTop = t.scrollHeight - t.clientHeight - 40; await tick();
      const afterDrag = sc.scroll.followStream;
      window.dispatchEvent(new PointerEvent("pointerup"));
      // The navigation keys: Home scrolls away.
      await new Promise((res) => setTimeout(res, 300));
      document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Home", bubbles: true }));
      t.scrollTop = 0; await tick();
      const afterKey = sc.scroll.followStream;
      sc.scrollToBottom(); await tick();
      sc.qNav(-1); await tick();
      return { atEnd, afterWheel, kept, afterDrag, afterKey, counter: document.getElementById("qCount").textContent,
        current: document.querySelector(".msg.qcurrent .body")?.textContent };`);
    assert.equal(r.error, undefined);
    assert.deepEqual(
      { atEnd: r.atEnd, afterWheel: r.afterWheel, kept: r.kept, afterDrag: r.afterDrag, afterKey: r.afterKey, counter: r.counter, current: r.current },
      { atEnd: true, afterWheel: false, kept: 0, afterDrag: true, afterKey: false, counter: "4/5", current: "question 4" }
    );
    await s.shot("navigator");
  });

  it("links in questions and errors keep their characters; only http(s) addresses leave", async () => {
    await page(`st.messages.splice(0, st.messages.length, { role: "you", text: "read <https://example.org/a> first" },
        { role: "err", text: "upstream refused, see https://example.org/?q=1& or javascript:alert(1)", retry: { text: "x" } });
      view.renderThread();`);
    const links = await s.run(`return [...document.querySelectorAll("#threadCol a.alink")].map((a) => [a.getAttribute("href"), a.textContent])`);
    assert.deepEqual(links, [["https://example.org/a", "https://example.org/a"], ["https://example.org/?q=1&", "https://example.org/?q=1&"]]);
    assert.equal(await text("#threadCol .msg.you .body"), "read <https://example.org/a> first");
    await s.shot("links");
    // The opener: the core is asked for http(s) only, and nothing else reaches the web view's own.
    const opened = await page(`const { Backend } = await import(new URL("backend.js", location.href));
      const { openLink } = await import(new URL("shell/links.js", location.href));
      const asked = [], fallback = [];
      const [ext, open] = [Backend.openExternal, window.open];
      Backend.openExternal = async (u) => { asked.push(u); throw new Error("refused"); };
      window.open = (u) => { fallback.push(u); return null; };
      try {
        for (const u of ["javascript:alert(1)", "file:///etc/passwd", "https://example.org/ok"]) openLink(u);
        await new Promise((res) => setTimeout(res, 0));
      } finally {
        Backend.openExternal = ext; window.open = open;
      }
      return { asked, fallback };`);
    assert.deepEqual(opened, { asked: ["https://example.org/ok"], fallback: ["https://example.org/ok"] });
  });

  it("at the end of the thread the last question is current; ↑ and ↓ step from it", async () => {
    // Ten questions with long answers, then four short exchanges that all fit on the screen.
    await page(`const msgs = [];
      for (let i = 1; i <= 14; i++) msgs.push({ role: "you", text: "question " + i }, { role: "ai", text: i <= 10 ? ("answer " + i + "\\n\\n").repeat(30) : "short " + i });
      st.messages.splice(0, st.messages.length, ...msgs);
      sc.scroll.followStream = true; sc.scroll.pinQuestion = false;
      view.renderThread();`);
    const counter = () => text("#qCount");
    await s.waitFor("return document.getElementById('qCount').textContent === '14/14'");
    await s.click("#qnav [aria-label='Next question']");
    assert.equal(await counter(), "14/14");
    assert.equal(await text(".msg.qcurrent .body"), "question 14");
    await s.shot("navigator-end");
    for (const want of ["13/14", "12/14", "11/14", "10/14", "9/14"]) {
      await s.click("#qnav [aria-label='Previous question']");
      assert.equal(await counter(), want);
    }
    assert.equal(await text(".msg.qcurrent .body"), "question 9");
    for (const want of ["10/14", "11/14", "12/14", "13/14", "14/14", "14/14"]) {
      await s.click("#qnav [aria-label='Next question']");
      assert.equal(await counter(), want);
    }
  });

  it("a long thread shows its end at once; rows coming near the view fill in without moving the reader", async () => {
    const r = await page(`
      const frames = () => new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
      const until = async (cond) => { for (const end = Date.now() + 60000; Date.now() < end; await frames()) if (cond()) return true; return false; };
      const msgs = [];
      for (let i = 0; i < 150; i++) msgs.push({ role: "you", text: "question " + i }, { role: "ai", text: "**answer " + i + "**\\n\\n" + "a line of the answer\\n\\n".repeat(4) });
      st.messages.splice(0, st.messages.length, ...msgs);
      sc.scroll.followStream = true; sc.scroll.pinQuestion = false;
      view.renderThread();
      const t = document.getElementById("thread");
      const rows = () => [...document.getElementById("threadCol").children];
      const filled = (i) => rows()[i].querySelector(".body")?.textContent ?? null;
      await frames();
      const open = { rows: rows().length, atEnd: t.scrollHeight - t.scrollTop - t.clientHeight < 2, last: filled(299),
        waiting: rows().filter((el) => !el.querySelector(".body")).length, counter: document.getElementById("qCount").textContent };
      // The reader scrolls up until the first row drawn in full stands at the top of the view.
      const reader = rows().find((el) => el.querySelector(".body"));
      const readerIndex = rows().indexOf(reader);
      t.dispatchEvent(new WheelEvent("wheel", { deltaY: -400 }));
      t.scrollTop = reader.getBoundingClientRect().top - t.getBoundingClientRect().top + t.scrollTop;
      const at = reader.getBoundingClientRect().top;
      const above = await until(() => filled(readerIndex - 1) !== null);
      await frames();
      const moved = Math.abs(reader.getBoundingClientRect().top - at);
      const before = filled(readerIndex - 1);
      // A turn added meanwhile keeps the rows that were filled.
      const kept = rows()[readerIndex - 1];
      st.messages.push({ role: "you", text: "one more" }, { role: "ai", text: "done" });
      view.renderThread();
      const keptRow = rows()[readerIndex - 1] === kept;
      // At the top every row has its content.
      t.dispatchEvent(new WheelEvent("wheel", { deltaY: -400 }));
      t.scrollTop = 0;
      const top = await until(() => filled(0) === "question 0");
      return { open, readerIndex, above, moved, before, keptRow, top, follow: sc.scroll.followStream };`);
    assert.equal(r.error, undefined, r.error);
    const answer = (i) => `answer ${i}${"a line of the answer".repeat(4)}`;
    assert.deepEqual(r.open, { rows: 300, atEnd: true, last: answer(149), waiting: 260, counter: "150/150" });
    assert.equal(r.readerIndex, 260);
    assert.equal(r.above, true);
    assert.equal(r.before, answer(129));
    assert.ok(r.moved < 2, `the reader's row moved by ${r.moved} px`);
    assert.equal(r.keptRow, true);
    assert.equal(r.top, true);
    assert.equal(r.follow, false);
    await s.shot("long-thread-top");
  });
});

// The whole turn from the composer: the sandbox's free model answers "Sandbox reply to: {question}".
describe("chat turns", () => {
  // Every text the phase line shows, in order, recorded as it changes.
  const recordPhases = () =>
    s.run(`window.__phases = [];
      new MutationObserver(() => {
        const t = document.getElementById("mixphase")?.textContent ?? null;
        if (t !== null && t !== window.__phases.at(-1)) window.__phases.push(t);
      }).observe(document.getElementById("threadCol"), { childList: true, subtree: true, characterData: true });`);
  const answers = () => s.run(`return [...document.querySelectorAll("#threadCol .msg")].map((el) => el.textContent)`);
  const ask = async (question) => {
    await s.typeInto("#input", question);
    await s.pressKey("\uE007");
  };

  // Until the core's chat command is wired in, the turns have nothing to answer them.
  let pending = false;
  const needsChat = (t) => {
    if (pending) t.skip("the core's chat command is not available yet");
    return pending;
  };

  before(async () => {
    const probe = await s.runAsync(
      `window.__shell.core.invoke("chat", { model: "demo-free", messages: [{ role: "user", content: "probe" }], maxTokens: 16, free: true,
         live: false, bigReply: false, thinkingBudget: null, retry: false, imageSize: null }).then(() => done(""), (e) => done(String(e?.message ?? e)))`
    );
    pending = probe.includes("chat is not available yet");
    // An account and a fresh conversation with the free model.
    const r = await page(
      `await window.__shell.core.invoke("account_new", { force: false });
       const { refreshState } = await import(new URL("shell/refresh.js", location.href));
       await refreshState();
       st.current = null; st.messages = []; view.renderThread();
       return !!st.account;`
    );
    assert.equal(r, true, JSON.stringify(r));
    await s.closeSheets();
    await s.click("#modelChip");
    await s.click("//*[@id='modelMenu']//button[contains(., 'Demo (free)')]", "xpath");
    // The catalogue test accepted the vendor's terms; a window started afresh asks for them here.
    if (await s.isOpen("termsScrim")) {
      await s.click("#termsAgree");
      await s.click("#termsAccept");
    }
    await s.waitFor("return document.getElementById('modelName').textContent === 'Demo (free)'");
    assert.equal(await s.isOpen("termsScrim"), false);
  });

  it("answers a free model's question in the view; the line reads Sending to mixnet... then Thinking...", async (t) => {
    if (needsChat(t)) return;
    // The reply is held until the line has thought. The local sandbox takes a request at once;
    // here its "sent" signal reaches the page a second late, as from a slow link, so the first
    // step can be read in full.
    await sandbox.apply("hold chat");
    t.after(() => sandbox.apply("release chat"));
    await page(`const { Backend } = await import(new URL("backend.js", location.href));
      window.__chat = Backend.chat;
      Backend.chat = (body, h) => window.__chat(body, { ...h,
        onPhase: (p, info) => (p === "sent" ? setTimeout(() => h.onPhase(p, info), 1000) : h.onPhase(p, info)) });`);
    await recordPhases();
    await ask("What is two plus two?");
    await s.waitFor(`return window.__phases.includes("Thinking...")`);
    await sandbox.apply("release chat");
    await s.waitFor(`return [...document.querySelectorAll("#threadCol .msg")].some((el) => el.textContent.includes("Sandbox reply to: What is two plus two?"))`, { timeoutMs: 90000 });
    await page(`const { Backend } = await import(new URL("backend.js", location.href)); Backend.chat = window.__chat;`);
    const phases = await s.run("return window.__phases");
    const sending = phases.findIndex((t) => t.length > 0 && "Sending to mixnet...".startsWith(t));
    const thinking = phases.indexOf("Thinking...");
    assert.ok(sending >= 0 && thinking > sending, JSON.stringify(phases));
    // The line never goes back to the first step once it thinks.
    assert.ok(phases.slice(thinking).every((t) => !t || "Thinking...".startsWith(t)), JSON.stringify(phases));
    assert.equal(await s.run("return document.getElementById('mixphase')"), null);
    assert.equal(await s.run("return document.getElementById('input').value"), "");
    await s.shot("free-answer");
  });

  it("Enter pressed twice sends the question once", async (t) => {
    if (needsChat(t)) return;
    await s.run(`const input = document.getElementById("input");
      input.value = "Only once, please";
      input.dispatchEvent(new Event("input", { bubbles: true }));
      for (let i = 0; i < 2; i++) input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));`);
    await s.waitFor(`return [...document.querySelectorAll("#threadCol .msg")].some((el) => el.textContent.includes("Sandbox reply to: Only once"))`, { timeoutMs: 90000 });
    assert.equal(await page("return st.messages.filter((m) => m.role === 'you' && m.text === 'Only once, please').length"), 1);
  });

  it("a question with an indented code block reaches the sandbox byte for byte", async (t) => {
    if (needsChat(t)) return;
    const question = "Why does this fail?\n```python\ndef f(x):\n    if x:\n        return  x   # two  spaces\n\n\n\n    return 0\n```\n    and this indented line";
    await s.run(`const input = document.getElementById("input");
      input.value = arguments[0]; input.dispatchEvent(new Event("input", { bubbles: true }));`, question);
    await s.click("#sendBtn");
    await s.waitFor(`return [...document.querySelectorAll("#threadCol .msg")].some((el) => el.textContent.includes("Sandbox reply to: Why does this fail?"))`, { timeoutMs: 90000 });
    await s.waitFor("return !document.getElementById('mixphase') && !document.querySelector(\"#threadCol [data-click='cancelMsg']\")");
    // The sandbox answers with the question it received.
    assert.equal(await page("return st.messages.at(-1).text"), `Sandbox reply to: ${question}`);
    await s.shot("code-question");
  });

  it("a failed turn shows the error with Retry; a failed Retry keeps one question, a good one shows the answer", async () => {
    sandbox.fault("chat error upstream model overloaded");
    const failure = pending ? "chat is not available yet" : "upstream model overloaded";
    const retryShown = `return !!document.querySelector("#threadCol [data-click='retryMsg']") && !document.getElementById("mixphase")`;
    const convo = () => page("return st.messages.map((m) => m.role + ':' + m.text)");
    const before = await convo();
    await ask("Tell me a joke");
    await s.waitFor(retryShown, { timeoutMs: 90000 });
    assert.deepEqual(await convo(), [...before, "you:Tell me a joke", `err:${failure}`]);
    await s.shot("failure-retry");
    // Retry that fails again: the question is neither lost nor doubled.
    await s.click("#threadCol [data-click='retryMsg']");
    await s.waitFor(`return !!document.querySelector("#threadCol .msg") && (${retryShown.slice(7)})`, { timeoutMs: 90000 });
    assert.deepEqual(await convo(), [...before, "you:Tell me a joke", `err:${failure}`]);
    sandbox.fault("chat error off");
    if (pending) return;
    await s.click("#threadCol [data-click='retryMsg']");
    await s.waitFor(`return [...document.querySelectorAll("#threadCol .msg")].some((el) => el.textContent.includes("Sandbox reply to: Tell me a joke"))`, { timeoutMs: 90000 });
    assert.equal(await s.run(`return document.querySelectorAll("#threadCol [data-click='retryMsg']").length`), 0);
    assert.deepEqual(await convo(), [...before, "you:Tell me a joke", "ai:Sandbox reply to: Tell me a joke"]);
    await s.shot("retry-answered");
  });

  // A click on Retry, and Space on the focused Retry button: neither is a scroll gesture.
  const presses = [
    ["pressing", "retry-pinned", () => s.click("#threadCol [data-click='retryMsg']")],
    ["Space on", "retry-pinned-key", async () => {
      await s.run(`document.querySelector("#threadCol [data-click='retryMsg']").focus()`);
      await s.pressKey(" ");
    }],
  ];
  for (const [how, shot, press] of presses) {
    it(`${how} Retry is no scroll gesture: the question sent again stays pinned while its answer arrives`, async (t) => {
      if (needsChat(t)) return;
      // A long thread, and a question that takes most of the view: the end of the thread is then
      // within reach of the pinned question, so a view that stopped pinning follows the end, and
      // the echoed answer carries the question away.
      const question = await page(`const long = ("older answer\\n\\n").repeat(40);
        const t = document.getElementById("thread");
        let q = "";
        for (let n = 1; n < 200; n++) {
          q = "Pin me" + "\\n\\nline".repeat(n);
          st.messages.splice(0, st.messages.length, { role: "you", text: "older" }, { role: "ai", text: long },
            { role: "you", text: q }, { role: "err", text: "upstream model overloaded", retry: { text: q } });
          sc.scroll.followStream = true; sc.scroll.pinQuestion = false;
          view.renderThread();
          if ([...document.querySelectorAll("#threadCol .msg.you")].at(-1).getBoundingClientRect().height > 0.7 * t.clientHeight) break;
        }
        return q;`);
      assert.equal(typeof question, "string", JSON.stringify(question));
      sandbox.fault("chat delay 1500");
      try {
        await press();
        assert.match(await lastRowWhenDone(), /^Sandbox reply to: Pin me/);
      } finally {
        sandbox.fault("chat delay 0");
      }
      const place = await s.run(`const t = document.getElementById("thread");
        const qs = [...document.querySelectorAll("#threadCol .msg.you")];
        return { top: Math.round(qs.at(-1).getBoundingClientRect().top - t.getBoundingClientRect().top),
          below: Math.round(t.scrollHeight - t.scrollTop - t.clientHeight) };`);
      assert.ok(place.top >= 0 && place.top <= 16 && place.below > 100, JSON.stringify(place));
      await s.shot(shot);
    });
  }

  it("a turn appends its rows and Retry redraws only the error row; the thread shows what a full redraw shows", async (t) => {
    if (needsChat(t)) return;
    // Marks the rows drawn now; then which rows are still those elements.
    const mark = () => s.run(`const rows = [...document.querySelectorAll("#threadCol .msg")]; rows.forEach((el) => (el.__old = true)); return rows.length;`);
    const kept = () => s.run(`return [...document.querySelectorAll("#threadCol .msg")].map((el) => !!el.__old)`);
    const sameAsFull = () =>
      page(`const col = document.getElementById("threadCol");
        const clean = () => col.innerHTML.replace(/ qcurrent/g, "");
        const got = clean();
        col.innerHTML = "";
        view.renderThread();
        return got === clean();`);
    const answered = (q) => s.waitFor(`const last = document.querySelector("#threadCol .msg:last-child .body");
      return last?.textContent === "Sandbox reply to: ${q}" && !document.querySelector("#threadCol [data-click='cancelMsg']")`, { timeoutMs: 90000 });
    const n = await mark();
    await ask("Append me");
    await answered("Append me");
    assert.deepEqual(await kept(), [...Array(n).fill(true), false, false]);
    assert.equal(await sameAsFull(), true);
    sandbox.fault("chat error upstream model overloaded");
    await ask("Fail then retry");
    await s.waitFor(`return !!document.querySelector("#threadCol .msg:last-child [data-click='retryMsg']")`, { timeoutMs: 90000 });
    sandbox.fault("chat error off");
    const m = await mark();
    await s.click("#threadCol .msg:last-child [data-click='retryMsg']");
    await answered("Fail then retry");
    // The question comes back as it was, so its row stays; the error row becomes the answer.
    assert.deepEqual(await kept(), [...Array(m - 1).fill(true), false]);
    assert.equal(await sameAsFull(), true);
  });

  // The last row's text once the turn is over (no phase line, no Dismiss), within a deadline.
  const lastRowWhenDone = async (timeoutMs = 90000) => {
    await s.waitFor(
      `return !document.getElementById("mixphase") && !document.querySelector("#threadCol [data-click='cancelMsg']") &&
         !!document.querySelector("#threadCol .msg:last-child .body")?.textContent`,
      { timeoutMs }
    );
    return s.run(`return document.querySelector("#threadCol .msg:last-child .body").textContent`);
  };
  const pick = async (label) => {
    await s.closeSheets();
    if (!(await s.isOpen("modelMenu"))) await s.click("#modelChip");
    await s.click(`//*[@id='modelMenu']//button[contains(., '${label}')]`, "xpath");
    await s.waitFor(`return document.getElementById('modelName').textContent === '${label}'`);
  };
  // Counts the route look-ups that the send pipeline starts itself (not the timed route poll).
  const countRouteRecoveries = () =>
    page(`const { Backend } = await import(new URL("backend.js", location.href));
      if (!window.__recoveries) {
        window.__recoveries = 0;
        const look = Backend.mixnetRoute;
        Backend.mixnetRoute = (...a) => {
          if ((new Error().stack || "").includes("chat/send.js")) window.__recoveries += 1;
          return look(...a);
        };
      }
      return window.__recoveries;`);
  const balance = () => page("return st.balance");
  // A fresh thread on the paid model with credit collected and each turn charged CHARGE; the
  // balance after the collect.
  const fundedPaidThread = async () => {
    await pick("Demo (paid)");
    await page("st.current = null; st.messages = []; view.renderThread(); return true;");
    const code = await page("return st.account.fingerprint");
    sandbox.fault(`entitlement ${code} 100000`);
    await page(`await window.__shell.core.invoke("collect", {});
      const { refreshState } = await import(new URL("shell/refresh.js", location.href)); await refreshState(); return true;`);
    sandbox.fault(`chat charge ${CHARGE}`);
    return balance();
  };

  it("a vanished model leaves the picker, the default is selected and both are named", async (t) => {
    if (needsChat(t)) return;
    sandbox.fault("chat error model demo-free not found");
    await ask("Are you still there?");
    const shown = await lastRowWhenDone();
    sandbox.fault("chat error off");
    const r = await page("return { current: st.currentModel, ids: st.models.map((m) => m.model) }");
    assert.ok(!r.ids.includes("demo-free") && r.current, JSON.stringify(r));
    assert.equal(shown, `“demo-free” is no longer available from the provider — removed it and switched to ${r.current}. Please resend.`);
    await s.click("#modelChip");
    assert.equal(await s.run("return [...document.querySelectorAll('#modelMenu .mitem')].some((b) => b.textContent.includes('Demo (free)'))"), false);
    await s.shot("model-gone");
    // The next state reply brings the catalogue back.
    await page(`const { refreshState } = await import(new URL("shell/refresh.js", location.href)); await refreshState();`);
    await pick("Demo (free)");
  });

  it("a mixnet failure text starts route recovery; the no-credit text of a paid model starts none", async (t) => {
    if (needsChat(t)) return;
    await countRouteRecoveries();
    sandbox.fault("chat error no reply from the mixnet in time — reconnecting on the next attempt");
    await ask("Is the route fine?");
    assert.match(await lastRowWhenDone(), /no reply from the mixnet in time/);
    sandbox.fault("chat error off");
    const afterMixnet = await countRouteRecoveries();
    assert.equal(afterMixnet, 1);
    // A paid model without any credit: the core's own refusal.
    await pick("Demo (paid)");
    await ask("What does this cost?");
    assert.match(await lastRowWhenDone(), /no CORVL credit — buy credit first/);
    assert.equal(await countRouteRecoveries(), afterMixnet);
  });

  it("a paid turn with credit: the price line shows the charge and the balance falls by it", async (t) => {
    if (needsChat(t)) return;
    const code = await page("return st.account.fingerprint");
    sandbox.fault(`entitlement ${code} 100000`);
    sandbox.fault(`chat charge ${CHARGE}`);
    const collected = await page(`const r = await window.__shell.core.invoke("collect", {});
      const { refreshState } = await import(new URL("shell/refresh.js", location.href)); await refreshState();
      return { r, balance: st.balance };`);
    assert.ok(collected.balance >= 100000, JSON.stringify(collected));
    await ask("Answer for a fee");
    assert.equal(await lastRowWhenDone(), "Sandbox reply to: Answer for a fee");
    assert.match(await text("#price"), new RegExp(`^${CHARGE} CORVL`));
    assert.equal(await balance(), collected.balance - CHARGE);
    assert.equal(await text("#balAmt"), await page("const { formatCorvl } = await import(new URL('billing.js', location.href)); return formatCorvl(st.balance);"));
    await s.shot("paid-answer");
  });

  it("the sandbox drops a billed turn's reply: the error has Retry, and Retry answers with one charge in all", async (t) => {
    if (needsChat(t)) return;
    const before = await balance();
    const recoveries = await countRouteRecoveries();
    sandbox.fault("chat drop 1");
    await ask("Will this reply get lost?");
    // The core waits its full reply time before it gives up.
    assert.match(await lastRowWhenDone(200000), /no reply from the mixnet in time/);
    assert.equal(await countRouteRecoveries(), recoveries + 1);
    // The lost reply dropped the route: the page reconnects it.
    await s.shot("dropped-reconnecting");
    await s.waitFor("return document.getElementById('mixChipText').textContent === 'Mixnet connected'", { timeoutMs: 120000 });
    await s.closeSheets();
    await s.shot("dropped-retry");
    await s.click("#threadCol .msg:last-child [data-click='retryMsg']");
    assert.equal(await lastRowWhenDone(200000), "Sandbox reply to: Will this reply get lost?");
    assert.equal(await balance(), before - CHARGE);
    assert.equal(await s.run(`return [...document.querySelectorAll("#threadCol .msg .body")].filter((b) => b.textContent === "Will this reply get lost?").length`), 1);
  });

  it("Retry while busy keeps the records; Dismiss stops the wait and Retrieve brings the answer without a second charge", async (t) => {
    if (needsChat(t)) return;
    const before = await balance();
    const convo = () => page("return st.messages.map((m) => m.role + ':' + m.text)");
    await sandbox.apply("hold chat");
    t.after(() => sandbox.apply("release chat"));
    await ask("Take your time");
    await s.waitFor(`return !!document.querySelector("#threadCol [data-click='cancelMsg']")`);
    const busy = await convo();
    // An older error's Retry while the turn is under way changes nothing.
    await s.click("#threadCol [data-click='retryMsg']");
    assert.deepEqual(await convo(), busy);
    // The request is held at the relay and the page has heard that it left: Dismiss comes now.
    await until(() => sandbox.held("chat") === 1, "the question held at the relay");
    await page("for (;;) { if (st.messages.at(-1).left) return true; await new Promise((r) => setTimeout(r, 50)); }");
    // Read in the same turn as the click: the cancelled wait ends a moment later.
    const dismissed = await s.run(`document.querySelector("#threadCol [data-click='cancelMsg']").click();
      return document.querySelector("#threadCol .msg:last-child .body").textContent;`);
    assert.equal(dismissed, "✕ dismissed — already billed. The answer will appear here, collapsed, when it arrives.");
    await s.waitFor(`return !!document.querySelector("#threadCol [data-click='retrieveMsg']")`, { timeoutMs: 90000 });
    assert.match(await text("#threadCol .msg:last-child .body"), /already billed\. The reply wasn’t retrieved\./);
    assert.equal(await text("#price"), "dismissed — the reply wasn’t retrieved");
    assert.equal(await s.run(`return document.querySelector("#threadCol [data-click='retrieveMsg']").title`), "Fetches the same answer again — no second charge");
    await sandbox.apply("release chat");
    await s.click("#threadCol [data-click='retrieveMsg']");
    assert.equal(await lastRowWhenDone(), "Sandbox reply to: Take your time");
    assert.equal(await balance(), before - CHARGE);
  });

  // The question's store held in the page (a slow disk): the next save waits until released.
  const holdStore = () =>
    page(`const { Vault } = await import(new URL("vault.js", location.href));
      const save = Vault.save;
      let release;
      window.__storeHeld = new Promise((r) => (release = r));
      window.__releaseStore = () => { Vault.save = save; release(); };
      Vault.save = async (conv) => { window.__storeWaiting = true; await window.__storeHeld; return save(conv); };
      return true;`);
  const releaseStore = () => page("window.__releaseStore?.(); window.__storeWaiting = false; return true;");

  for (const held of ["the question's store", "the session status"]) {
    it(`Dismiss while ${held} is held: no chat reaches the relay, nothing is billed, and Send again answers`, async (t) => {
      if (needsChat(t)) return;
      const before = await balance();
      const requests = (kind) => sandbox.reported(new RegExp(`^\\[sandbox\\] relay request ${kind.replace(".", "\\.")}$`));
      // The counts start after the earlier tests' last requests have been reported.
      await sandbox.caughtUp();
      const chats = requests("chat");
      const statuses = requests("session.status");
      const byStore = held === "the question's store";
      if (byStore) {
        await holdStore();
        t.after(releaseStore);
      } else {
        await sandbox.apply("hold session.status");
        t.after(() => sandbox.apply("release session.status"));
      }
      await ask("Never mind");
      if (byStore) await page("for (;;) { if (window.__storeWaiting) return true; await new Promise((r) => setTimeout(r, 50)); }");
      else await until(() => sandbox.held("session.status") === 1, "the session status held at the relay");
      const dismissed = await s.run(`document.querySelector("#threadCol [data-click='cancelMsg']").click();
        return document.querySelector("#threadCol .msg:last-child .body").textContent;`);
      // Held in the page, the turn may end within the click itself; held in the core it waits for the core's word.
      if (!byStore) assert.equal(dismissed, "✕ dismissed — stopping it before it is sent…");
      // The turn ends while the hold still holds: its wait was stopped, not answered.
      await s.waitFor(`return !!document.querySelector("#threadCol .msg:last-child [data-click='retrieveMsg']")`, { timeoutMs: 90000 });
      assert.equal(await text("#threadCol .msg:last-child .body"), "✕ dismissed — not sent, nothing billed.↻ Send again");
      assert.equal(await text("#price"), "dismissed — not sent");
      if (byStore) {
        assert.equal(await page("return window.__storeWaiting"), true);
        await releaseStore();
      } else {
        assert.ok(sandbox.held("session.status") >= 1);
        await s.shot("dismissed-not-sent");
        await sandbox.apply("release session.status");
        // The report that the hold is empty comes after every request the relay saw before it.
        await until(() => sandbox.held("session.status") === 0, "the released hold reported");
      }
      // A reply that reaches the page later would end a second request's wait: one more paid turn
      // after this shows that nothing of this one is still on its way.
      await s.click("#threadCol .msg:last-child [data-click='retrieveMsg']");
      assert.equal(await lastRowWhenDone(), "Sandbox reply to: Never mind");
      assert.equal(await balance(), before - CHARGE);
      await sandbox.caughtUp();
      assert.equal(requests("chat"), chats + 1);
      // Held in the page, the turn never reached the core: not even its session status left.
      if (byStore) assert.equal(requests("session.status"), statuses + 1);
    });
  }

  it("an answer that arrives after Dismiss ends collapsed with its charge; Show opens it", async (t) => {
    if (needsChat(t)) return;
    // A reply already on its way when Dismiss is pressed: the cancel reaches no waiting request.
    await page(`const { Backend } = await import(new URL("backend.js", location.href));
      window.__cancelChat = Backend.cancelChat; Backend.cancelChat = async () => null;`);
    await sandbox.apply("hold chat");
    try {
      await ask("Answer even if I leave");
      // On its way: held at the relay (Dismiss before it leaves sends nothing, a test above).
      await until(() => sandbox.held("chat") >= 1, "the question held at the relay");
      await s.click("#threadCol [data-click='cancelMsg']");
      await sandbox.apply("release chat");
      await s.waitFor(`return !!document.querySelector("#threadCol [data-click='showDismissed']")`, { timeoutMs: 90000 });
    } finally {
      await sandbox.apply("release chat");
      await page(`const { Backend } = await import(new URL("backend.js", location.href)); Backend.cancelChat = window.__cancelChat;`);
    }
    assert.equal(await text("#threadCol .msg:last-child .body"), `✕ dismissed🖼 answer arrived after dismiss — already billed · ${CHARGE} CORVLShow`);
    await s.shot("dismissed-collapsed");
    await s.click("#threadCol [data-click='showDismissed']");
    assert.equal(await text("#threadCol .msg:last-child .body"), "Sandbox reply to: Answer even if I leavearrived after dismiss — already billed");
  });

  it("a charge far above the fair price shows the overcharge warning under the answer", async (t) => {
    if (needsChat(t)) return;
    // The core knows this model's fair price; a turn with web search is not checked.
    await pick("Sandbox Flash (paid)");
    await s.run("localStorage.setItem('corvl.liveData', '0')");
    sandbox.fault("chat charge 50000");
    await ask("How much was that?");
    assert.equal(await lastRowWhenDone(), "Sandbox reply to: How much was that?");
    sandbox.fault("chat charge off");
    await s.run("localStorage.removeItem('corvl.liveData')");
    const note = await text("#threadCol .msg:last-child .note.rust");
    assert.match(note, /^⚠ charged 50[,.]000 CORVL vs ~[\d,]+ fair \(>4×\) — this server is no longer trusted for top-ups$/);
    assert.match(await text("#price"), /^50[,.]000 CORVL/);
    await s.shot("overcharge");
  });

  it("a picture answer shows its chunk download; the picture chosen for editing goes along with the next prompt", async (t) => {
    if (needsChat(t)) return;
    await pick("Demo pictures (free)");
    await recordPhases();
    await ask("A small red square");
    await s.waitFor(`return !!document.querySelector("#threadCol .msg:last-child .fig img")`, { timeoutMs: 90000 });
    const phases = await s.run("return window.__phases");
    assert.ok(phases.some((p) => /^Downloading picture · [1-4]\/4 chunks · (25|50|75|100)%$/.test(p)), JSON.stringify(phases));
    await s.shot("picture");
    // "Iterate / edit" on that picture, then the next prompt.
    const mi = await page(`st.editTarget = { mi: st.messages.length - 1, i: 0 }; view.renderThread(); return st.messages.length - 1;`);
    assert.match(await text(`#threadCol [data-mi='${mi}'] [data-click='iterateImg']`), /Editing this image/);
    await ask("Now make it blue");
    // Over once neither the upload of the reference, the phase line nor Dismiss shows.
    await s.waitFor(`return !document.querySelector("#threadCol [data-click='cancelMsg'], #threadCol .upbar, #threadCol .upovl, #mixphase")`, { timeoutMs: 90000 });
    const r = await page(`const n = st.messages.length; return { you: st.messages[n - 2], last: st.messages[n - 1], target: st.editTarget };`);
    assert.equal(r.you.text, "Now make it blue");
    assert.equal(r.you.editRef, true);
    assert.equal(r.target, null);
    assert.match(await text("#threadCol .msg:nth-last-child(2)"), /✎ edits the selected picture/);
    // Without the chunked upload in this build the reference is refused at the upload, with Retry.
    if (r.last.role === "err") assert.match(r.last.text, /^file upload failed: /);
    else assert.equal(r.last.text, "Here is your picture.");
    await pick("Demo (free)");
  });

  it("after a restart the conversation is back from the vault", async (t) => {
    if (needsChat(t)) return;
    const saved = await page("return { id: st.current.id, texts: st.messages.map((m) => m.role + ':' + m.text) }");
    // The last answer's store may still be on its way; the driver's stop is no close of the window.
    await until(async () => JSON.stringify(await page(`const { Vault } = await import(new URL("vault.js", location.href));
      return ((await Vault.load(arguments[0]))?.messages || []).map((m) => m.role + ':' + m.text);`, saved.id)) === JSON.stringify(saved.texts),
      "the conversation to be stored as shown");
    await s.stop();
    await s.launch({ env: appEnv(home, sandbox.vars) });
    await s.catalogueLoaded();
    await s.closeSheets();
    const back = await page(`const { Vault } = await import(new URL("vault.js", location.href));
      const list = await Vault.list();
      const c = await Vault.load(arguments[0]);
      return { listed: list.find((x) => x.id === arguments[0]) || null, texts: (c?.messages || []).map((m) => m.role + ':' + m.text),
        rail: document.getElementById("sessions").textContent };`, saved.id);
    assert.ok(back.listed, JSON.stringify(back));
    assert.equal(back.listed.title, "What is two plus two?");
    assert.deepEqual(back.texts, saved.texts);
    assert.match(back.rail, /What is two plus two\?/);
    // Opened from the rail, the thread shows it again.
    await s.click(`#sessions .session[data-id='${saved.id}']`);
    await s.waitFor(`return document.querySelectorAll("#threadCol .msg").length === ${saved.texts.length}`, { timeoutMs: 30000 });
    assert.deepEqual(await page("return st.messages.map((m) => m.role + ':' + m.text)"), saved.texts);
    await s.shot("restored");
    // The vendor's terms, accepted before the restart, are not asked again.
    await pick("Demo (paid)");
    assert.equal(await s.isOpen("termsScrim"), false);
  });

  it("the program is killed while a paid answer is delayed: after a restart the question is in the rail with Retry, billed once", async (t) => {
    if (needsChat(t)) return;
    const before = await fundedPaidThread();
    sandbox.fault("chat delay 600000");
    await ask("Still here after the crash?");
    // Sent and billed; the answer is on its way when the program goes.
    await s.waitFor(`return [...document.querySelectorAll("#sessions .session")].some((el) => el.textContent.includes("Still here after the crash?"))`);
    await s.waitFor(`return /Thinking/.test(document.getElementById("mixphase")?.textContent || "")`, { timeoutMs: 60000 });
    const id = await page("return st.current.id");
    await s.stop({ kill: true });
    sandbox.fault("chat delay 0");
    await s.launch({ env: appEnv(home, sandbox.vars) });
    await s.catalogueLoaded();
    await s.closeSheets();
    await s.click(`#sessions .session[data-id='${id}']`);
    await s.waitFor(`return !!document.querySelector("#threadCol .msg:last-child [data-click='retryMsg']")`, { timeoutMs: 30000 });
    await s.shot("crash-question-with-retry");
    await s.click("#threadCol .msg:last-child [data-click='retryMsg']");
    assert.equal(await lastRowWhenDone(200000), "Sandbox reply to: Still here after the crash?");
    assert.equal(await balance(), before - CHARGE);
    assert.equal(await s.run(`return [...document.querySelectorAll("#threadCol .msg .body")].filter((b) => b.textContent === "Still here after the crash?").length`), 1);
    sandbox.fault("chat charge off");
  });

  it("Dismiss while a short session is topped up: not sent, nothing billed, and Send again answers", async (t) => {
    if (needsChat(t)) return;
    const before = await fundedPaidThread();
    // More than the session holds, so the relay refuses the turn unbilled and the held coins are redeemed.
    const session = await page("return st.balance - st.held");
    assert.ok((await page("return st.held")) > 0);
    sandbox.fault(`chat charge ${session + 1}`);
    await sandbox.apply("hold redeem");
    t.after(() => sandbox.apply("release redeem"));
    await ask("Top me up first");
    await until(() => sandbox.held("redeem") === 1, "the top-up's redeem held at the relay", { timeoutMs: 90000 });
    await s.waitFor(`return document.getElementById("price").textContent === "session credit low — redeeming held credit…"`);
    const dismissed = await s.run(`document.querySelector("#threadCol [data-click='cancelMsg']").click();
      return document.querySelector("#threadCol .msg:last-child .body").textContent;`);
    assert.equal(dismissed, "✕ dismissed — stopping it before it is sent…");
    await sandbox.apply("release redeem");
    await s.waitFor(`return !!document.querySelector("#threadCol .msg:last-child [data-click='retrieveMsg']")`, { timeoutMs: 90000 });
    assert.equal(await text("#threadCol .msg:last-child .body"), "✕ dismissed — not sent, nothing billed.↻ Send again");
    assert.equal(await text("#price"), "dismissed — not sent");
    await s.shot("dismissed-during-top-up");
    // The redeemed coins moved into the session; nothing was billed.
    const after = await page(`const { refreshState } = await import(new URL("shell/refresh.js", location.href));
      await refreshState(); return st.balance;`);
    assert.equal(after, before);
    sandbox.fault(`chat charge ${CHARGE}`);
    await s.click("#threadCol .msg:last-child [data-click='retrieveMsg']");
    assert.equal(await lastRowWhenDone(), "Sandbox reply to: Top me up first");
    assert.equal(await balance(), before - CHARGE);
  });

  it("a paid picture turn's Dismiss says billing has started only once its request left", async (t) => {
    if (needsChat(t)) return;
    await fundedPaidThread();
    await pick("Sandbox pictures (paid)");
    const acts = () => text("#threadCol .msg:last-child .acts");
    await sandbox.apply("hold session.status");
    t.after(() => sandbox.apply("release session.status"));
    await sandbox.apply("hold chat");
    t.after(() => sandbox.apply("release chat"));
    await ask("A blue dot");
    await until(() => sandbox.held("session.status") === 1, "the session status held at the relay", { timeoutMs: 90000 });
    await s.waitFor(`return !!document.querySelector("#threadCol [data-click='cancelMsg']")`);
    assert.equal(await acts(), "✕ Dismiss");
    await sandbox.apply("release session.status");
    await until(() => sandbox.held("chat") === 1, "the picture request held at the relay", { timeoutMs: 90000 });
    await s.waitFor(`return document.querySelector("#threadCol .msg:last-child .acts")?.textContent === "✕ Dismissbilling has started — this only stops the wait"`, { timeoutMs: 30000 });
    await s.shot("picture-billing-started");
    await sandbox.apply("release chat");
    await s.waitFor(`return !!document.querySelector("#threadCol .msg:last-child .fig img")`, { timeoutMs: 90000 });
    sandbox.fault("chat charge off");
    await pick("Demo (free)");
  });

  it("Retrieve answers its own question: a kept older turn is not sent for a newer one, and each is billed once", async (t) => {
    if (needsChat(t)) return;
    const before = await fundedPaidThread();
    const retrieves = (n) => `return document.querySelectorAll("#threadCol [data-click='retrieveMsg']").length === ${n}`;
    // A leaves and is billed; its answer is held back and the wait dismissed.
    sandbox.fault("chat delay 600000");
    await ask("Question A");
    await s.waitFor(`return /Thinking/.test(document.getElementById("mixphase")?.textContent || "")`, { timeoutMs: 60000 });
    await s.click("#threadCol [data-click='cancelMsg']");
    await s.waitFor(retrieves(1), { timeoutMs: 90000 });
    // B is stopped before it leaves: its session status gets no answer.
    sandbox.fault("relay silent");
    await ask("Question B");
    await s.waitFor(`return !!document.querySelector("#threadCol [data-click='cancelMsg']")`);
    await s.click("#threadCol [data-click='cancelMsg']");
    await s.waitFor(retrieves(2), { timeoutMs: 200000 });
    sandbox.fault("relay answer");
    sandbox.fault("chat delay 0");
    await s.closeSheets();
    await s.click("#threadCol .msg:last-child [data-click='retrieveMsg']");
    assert.equal(await lastRowWhenDone(200000), "Sandbox reply to: Question B");
    await s.closeSheets();
    await s.click("#threadCol [data-click='retrieveMsg']");
    assert.equal(await lastRowWhenDone(200000), "Sandbox reply to: Question A");
    await s.shot("older-turn-retrieved");
    assert.deepEqual(await page("return st.messages.map((m) => m.role + ': ' + m.text)"), [
      "you: Question B", "ai: Sandbox reply to: Question B", "you: Question A", "ai: Sandbox reply to: Question A",
    ]);
    // A replayed turn's answer carries the balance of its first sending: the session's own is asked.
    const now = await page(`const { refreshState } = await import(new URL("shell/refresh.js", location.href));
      await refreshState(); return st.balance;`);
    assert.equal(now, before - 2 * CHARGE);
    sandbox.fault("chat charge off");
  });
});
