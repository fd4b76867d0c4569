// Benchmark (not a test) of the conversation view in the real window against the sandbox:
// a Send in conversations of 10, 100 and 1000 turns (Send pressed to the frame after the answer
// is shown), opening each from the rail beside its vault_load, and the answer typed out slice by
// slice for a 100 kB table, paragraph, list and code block. Run it with scripts/bench-thread.sh.
// Goals: the Send at 1000 turns within 1.5x of the one at 10; opening under 3x its vault_load;
// per-slice p99 under 16 ms.
import { AppWindow, TUTORIAL_OFF, appEnv, freshHome, startSandbox } from "./harness.mjs";

const SENDS = Number(process.env.SENDS || 5);
const OPENS = Number(process.env.OPENS || 3);
const SIZES = (process.env.SIZES || "10,100,1000").split(",").map(Number);
const SLICE = 200;

const home = freshHome("thread-bench");
const s = new AppWindow("thread-bench");
const sandbox = await startSandbox(home);

// Runs `body` in the page with st (state), view, Backend and the rail.
const page = (body, ...args) =>
  s.runAsync(
    `Promise.all(["shell/state.js", "chat/view.js", "backend.js", "vault/rail.js", "vault.js"].map((p) => import(new URL(p, location.href))))` +
      `.then(([{ state: st }, view, { Backend }, rail, { Vault }]) => (async () => { ${body} })()).then(done, (e) => done({ error: String(e?.message ?? e) + " | " + String(e?.stack ?? "") }))`,
    ...args
  );
const check = (r) => {
  if (r && r.error) throw new Error(r.error);
  return r;
};

// In the page: frames, the time after the next painted frame, and a conversation of n turns.
const HELPERS = `
  const frame = () => new Promise((res) => requestAnimationFrame(() => res()));
  const painted = async () => { await frame(); await frame(); return performance.now(); };
  const until = async (cond, what) => { for (const end = performance.now() + 120000; ; ) { if (cond()) return painted();
    if (performance.now() > end) throw new Error("timed out waiting for " + what); await frame(); } };
  const answer = (i) => [
    "Here is **answer " + i + "** with \`inline code\` and a link to https://example.org/" + i + ".",
    "",
    "- first point about " + i,
    "- second point, a bit longer so that it wraps once in the column of the thread view",
    "- third",
    "",
    i % 5 === 0 ? "\`\`\`js\\nconst x = " + i + ";\\nconsole.log(x * 2);\\n\`\`\`\\n" : "",
    i % 7 === 0 ? "| key | value |\\n|---|--:|\\n| a | " + i + " |\\n| b | " + (i * 2) + " |\\n" : "",
    "A closing paragraph that says a little more about item " + i + " and ends here.",
  ].join("\\n");
  const conversation = (n, id) => {
    const messages = [];
    for (let i = 0; i < n; i++) messages.push({ role: "you", text: "Question number " + i + ": tell me about topic " + i + "?" },
      { role: "ai", text: answer(i), model: "demo-free" });
    return { id, title: n + " turns", model: "demo-free", created: new Date().toISOString(), messages };
  };`;

const median = (xs) => {
  const v = [...xs].sort((a, b) => a - b);
  return v.length ? (v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2) : NaN;
};
const ms = (x) => `${Math.round(x)} ms`;

try {
  await s.launchWithSettings({ env: appEnv(home, sandbox.vars), settings: TUTORIAL_OFF });
  await s.ready();
  await s.catalogueLoaded();
  await s.closeSheets();
  check(await page(`await window.__shell.core.invoke("account_new", { force: false });
    const { refreshState } = await import(new URL("shell/refresh.js", location.href));
    await refreshState();`));
  await s.closeSheets();
  // The free model, its provider's terms accepted.
  await s.click("#modelChip");
  await s.click("//*[@id='modelMenu']//button[contains(., 'Demo (free)')]", "xpath");
  await s.waitFor("return document.getElementById('modelName').textContent === 'Demo (free)' || document.getElementById('termsScrim').classList.contains('open')");
  if (await s.isOpen("termsScrim")) {
    await s.click("#termsAgree");
    await s.click("#termsAccept");
  }
  await s.waitFor("return document.getElementById('modelName').textContent === 'Demo (free)'");
  await s.closeSheets();
  await s.cmd("POST", "/timeouts", { script: 600000 });

  // The stored conversations, and a small one to open in between.
  check(await page(`${HELPERS}
    for (const n of arguments[0]) await Vault.save(conversation(n, "bench-" + n));
    await Vault.save(conversation(1, "bench-other"));
    await rail.refreshSessions();`, SIZES));

  const results = [];
  for (const n of SIZES) {
    const opens = [];
    for (let k = 0; k < OPENS; k++) {
      const r = check(await page(`${HELPERS}
        // Nothing to end: a long conversation left would be exported and trimmed.
        st.current = null;
        await rail.openSession("bench-other");
        await painted();
        const load = Backend.vaultLoad;
        let loadMs = 0;
        Backend.vaultLoad = async (id) => { const t = performance.now(); try { return await load(id); } finally { loadMs = performance.now() - t; } };
        try {
          const t0 = performance.now();
          document.querySelector("#sessions .session[data-id='" + arguments[0] + "']").click();
          const t1 = await until(() => document.querySelectorAll("#threadCol .msg").length === arguments[1] * 2 && st.current?.id === arguments[0], "the conversation to open");
          return { open: t1 - t0, load: loadMs };
        } finally { Backend.vaultLoad = load; }`, `bench-${n}`, n));
      opens.push(r);
    }
    const sends = [];
    for (let k = 0; k < SENDS; k++) {
      const r = check(await page(`${HELPERS}
        const chat = Backend.chat;
        let coreMs = 0;
        Backend.chat = (body, h) => { const t = performance.now(); let first = true;
          return chat(body, { ...h, onDelta: (x) => { if (first) { coreMs = performance.now() - t; first = false; } h.onDelta(x); } }); };
        try {
          const q = "Bench question " + arguments[0] + "/" + arguments[1];
          const input = document.getElementById("input");
          input.value = q;
          input.dispatchEvent(new Event("input", { bubbles: true }));
          await painted();
          const t0 = performance.now();
          input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
          const want = "Sandbox reply to: " + q;
          const t1 = await until(() => { const b = document.querySelector("#threadCol .msg:last-child .body");
            return b && b.textContent === want && !document.querySelector("#threadCol .msg:last-child [data-click='cancelMsg']"); }, "the answer: " + JSON.stringify({ last: document.querySelector("#threadCol .msg:last-child")?.textContent, model: st.currentModel, price: document.getElementById("price").textContent, busy: st.busy, account: !!st.account }));
          // Until the conversation is stored, so the next Send starts on a quiet page.
          for (let i = 0; i < 600 && !document.getElementById("saveInd").classList.contains("on"); i++) await frame();
          await new Promise((res) => setTimeout(res, 300));
          return { send: t1 - t0, core: coreMs };
        } finally { Backend.chat = chat; }`, n, k));
      sends.push(r);
    }
    results.push({ n, open: median(opens.map((o) => o.open)), load: median(opens.map((o) => o.load)), send: median(sends.map((x) => x.send)), core: median(sends.map((x) => x.core)) });
    const last = results.at(-1);
    console.log(`${String(n).padStart(5)} turns: Send → answer shown ${ms(last.send)} (core ${ms(last.core)}); open ${ms(last.open)} (vault_load ${ms(last.load)}, ${(last.open / last.load).toFixed(2)}×)`);
  }
  if (results.length > 1) {
    const a = results[0];
    const b = results.at(-1);
    console.log(`Send at ${b.n} turns is ${(b.send / a.send).toFixed(2)}× the one at ${a.n} (goal ≤ 1.5×); opening ${b.n} turns is ${(b.open / b.load).toFixed(2)}× its vault_load (goal < 3×)`);
  }

  // A long answer typed out into a short conversation, one slice per frame: the slice's own time
  // (renderer, DOM and the layout it forces) and the time from one frame to the next.
  const shapes = {
    table: ["| name | value | note |\n|:--|--:|:--:|\n", "| alpha **1** | 12.5 | see `x` |\n"],
    paragraph: ["", "a line of one long paragraph with **bold** and `code`\n"],
    list: ["", "- an item with **bold** and [a link](https://example.org)\n"],
    "code block": ["```js\n", "const value = compute(input, { mode: 'fast' }); // note\n"],
  };
  for (const [shape, [head, line]] of Object.entries(shapes)) {
    const text = head + line.repeat(Math.ceil((100_000 - head.length) / line.length)).slice(0, 100_000 - head.length);
    const r = check(await page(`${HELPERS}
      // Nothing to end: a long conversation left would be exported and trimmed.
        st.current = null;
        await rail.openSession("bench-other");
      await painted();
      st.messages.push({ role: "you", text: "stream" }, { role: "ai", text: "", streaming: true, model: "demo-free" });
      view.renderThread();
      await painted();
      const m = st.messages.at(-1);
      const text = arguments[0];
      const own = [];
      const gaps = [];
      let last = await painted();
      for (let i = 0; i < text.length; i += ${SLICE}) {
        const t0 = performance.now();
        m.text += text.slice(i, i + ${SLICE});
        view.updateStreaming();
        void document.getElementById("thread").scrollHeight;
        own.push(performance.now() - t0);
        await frame();
        const now = performance.now();
        gaps.push(now - last);
        last = now;
      }
      m.streaming = false;
      st.messages.splice(-2, 2);
      view.renderThread();
      const stat = (xs) => { const v = [...xs].sort((a, b) => a - b); return { mean: v.reduce((a, b) => a + b, 0) / v.length, p99: v[Math.floor(v.length * 0.99)], worst: v.at(-1) }; };
      return { own: stat(own), gaps: stat(gaps), slices: own.length };`, text));
    const f = (x) => `${x.toFixed(1)} ms`;
    console.log(`${shape.padEnd(10)} 100 kB in ${r.slices} slices: per slice mean ${f(r.own.mean)}, p99 ${f(r.own.p99)}, worst ${f(r.own.worst)}; ` +
      `frame to frame mean ${f(r.gaps.mean)}, p99 ${f(r.gaps.p99)}, worst ${f(r.gaps.worst)} — ${r.own.p99 < 16 ? "within" : "OVER"} a 16 ms frame`);
  }
} finally {
  await s.stop();
  sandbox.stop();
}
