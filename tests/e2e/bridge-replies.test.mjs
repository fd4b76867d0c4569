// Answers the core gives the page late: held by the core until the test lets them go, then
// answered, also after the page loaded again and after the window closed. The program runs
// behind a wrapper that writes its exit code, so a crash of the program at a late answer shows as
// its end, not as a timeout.
import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

import { AppWindow, sharedWindow, until } from "./harness.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const exitFile = join(process.env.HOME, "corvelline-exit-code");
const s = new AppWindow("bridge");
const { after, before, describe, it } = sharedWindow(s);

before(async () => {
  rmSync(exitFile, { force: true });
  await s.launch({ binary: join(here, "exit-probe.sh"), env: { ...process.env, CORVL_E2E_EXIT_FILE: exitFile } });
});

after(async () => {
  await s.stop();
});

// Calls the core holds (e2e_hold), made by this page; each one's outcome lands in window.__held.
const hold = (names) =>
  s.run(`window.__held ??= {};
    for (const name of arguments[0]) {
      window.__held[name] = "waiting";
      window.__shell.core.invoke("e2e_hold").then((value) => (window.__held[name] = { value }),
        (error) => (window.__held[name] = { error: String(error) }));
    }`, names);
const outcomes = () => s.run("return window.__held ?? {}");
const settled = (names) =>
  until(async () => {
    const got = await outcomes();
    return names.every((n) => got[n] && got[n] !== "waiting") ? got : null;
  }, `the answers of ${names.join(", ")}`);
const names = (prefix, count) => Array.from({ length: count }, (_, i) => `${prefix}${i}`);
const stillRunning = () => assert.equal(existsSync(exitFile), false, `the program ended: ${existsSync(exitFile) && readFileSync(exitFile, "utf8")}`);

describe("late answers", () => {
  it("held answers reach the page once released, each once and to its own call", async () => {
    const first = names("a", 40);
    await hold(first);
    assert.deepEqual(await s.invoke("e2e_release", { value: { n: 7 } }), { ok: true, value: first.length });
    const got = await settled(first);
    for (const n of first) assert.deepEqual(got[n], { value: { n: 7 } }, n);

    const second = names("b", 3);
    await hold(second);
    assert.deepEqual(await s.invoke("e2e_release", { value: "second" }), { ok: true, value: second.length });
    const now = await settled(second);
    for (const n of second) assert.deepEqual(now[n], { value: "second" }, n);
    assert.deepEqual(now.a0, { value: { n: 7 } });
    assert.deepEqual(await s.invoke("e2e_release", { value: "again" }), { ok: true, value: 0 });
    assert.deepEqual(await s.invoke("e2e_echo", { value: "later" }), { ok: true, value: "later" });
    stillRunning();
  });

  // The new page numbers its calls from 1 again: a late answer to a call of the old page must not
  // reach the new page's call of the same number. The answers go out in the order they were held.
  it("an answer released after its page loaded again goes nowhere, not to the new page's call of its number", async () => {
    const call = (id) =>
      s.run(`document.dispatchEvent(new CustomEvent("corvl-bridge:call",
        { detail: JSON.stringify({ id: arguments[0], cmd: "e2e_hold", args: {} }) }))`, id);
    await call(900001);
    await s.reload();
    await s.run(`window.__replies = [];
      document.addEventListener("corvl-bridge:reply", (e) => window.__replies.push(JSON.parse(e.detail)));`);
    await call(900001);
    assert.deepEqual(await s.invoke("e2e_release", { value: "late" }), { ok: true, value: 2 });
    await s.waitFor("return window.__replies.some((r) => r.id === 900001)");
    assert.deepEqual(await s.run("return window.__replies.filter((r) => r.id === 900001)"),
      [{ id: 900001, ok: true, value: '"late"' }]);
    assert.deepEqual(await s.invoke("e2e_echo", { value: "next" }), { ok: true, value: "next" });
    stillRunning();
  });

  it("closing the window with answers on their way and others still held ends the program with exit code 0", async () => {
    await hold(names("kept", 3));
    await s.run(`window.__shell.core.invoke("e2e_release", { value: "racing the close" });
      window.__shell.core.invoke("e2e_hold");
      window.__shell.core.invoke("e2e_hold");
      window.__shell.core.invoke("e2e_close_window");`)
      .catch(() => {});  // the window may be gone before the driver has the script's end
    await until(() => existsSync(exitFile), "the program to end");
    assert.equal(readFileSync(exitFile, "utf8").trim(), "0");
  });
});
