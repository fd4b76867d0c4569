// The built program in a real window, driven through WebKitWebDriver (see run.sh).
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { gunzipSync } from "node:zlib";

import { AppWindow, artifacts, repo, sharedWindow, until } from "./harness.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const exitFile = join(process.env.HOME, "corvelline-exit-code");
const START = "corvl://app/index.html";
// The page's inline scripts: each has its hash in the policy.
const INLINE_SCRIPTS = (readFileSync(join(repo, "public", "index.html"), "utf8").match(/<script(?![^>]*\bsrc=)[^>]*>/g) || []).length;

// The program behind a wrapper that writes its exit code to a file.
const s = new AppWindow("app");
const { after, before, describe, it } = sharedWindow(s);
const launch = () =>
  s.launch({ binary: join(here, "exit-probe.sh"), env: { ...process.env, CORVL_E2E_EXIT_FILE: exitFile } });

async function openPage(url) {
  if (url) await s.navigate(url);
  await s.ready();
}

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  rmSync(exitFile, { force: true });
  await launch();
});

after(async () => {
  await s.stop();
});

describe("window and page", () => {
  it("opens our page at 1120×760 and cannot shrink below 900×600", async () => {
    assert.equal(await s.cmd("GET", "/url"), START);
    const size = async () => {
      const r = await s.cmd("GET", "/window/rect");
      return [r.width, r.height];
    };
    assert.deepEqual(await size(), [1120, 760]);
    // The X server applies a resize in its own time: the rect is read until it has changed.
    await s.cmd("POST", "/window/rect", { width: 500, height: 400 });
    const small = await until(async () => {
      const now = await size();
      return now[0] !== 1120 || now[1] !== 760 ? now : null;
    }, "the window to shrink");
    assert.deepEqual(small, [900, 600]);
    await s.cmd("POST", "/window/rect", { width: 1120, height: 760 });
    await until(async () => (await size()).join() === "1120,760", "the window back at 1120×760");
  });

  it("loads with no content-policy violation", async () => {
    await openPage(START);
    assert.deepEqual(await s.run("return window.__e2eViolations"), []);
    await s.run("localStorage.setItem('corvl.e2e.kept', 'yes')");
  });

  it("keeps a screenshot of the window", async () => {
    const png = Buffer.from(await s.cmd("GET", "/screenshot"), "base64");
    assert.equal(png.subarray(1, 4).toString(), "PNG");
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1120, 760]);
    writeFileSync(join(artifacts, "main-window.png"), png);
  });

  it("sends the policy with the build's hashes and a fresh nonce per load; unknown paths get index.html", async () => {
    const loads = await s.runAsync(
      `Promise.all(["/index.html", "/index.html", "/no/such/file.js", "/missing"].map(async (p) => {
         const r = await fetch(p);
         return { status: r.status, type: r.headers.get("content-type"), csp: r.headers.get("content-security-policy"),
                  body: await r.text() };
       })).then(done, (e) => done(String(e)));`,
    );
    const nonces = [];
    for (const load of loads) {
      assert.equal(load.status, 200);
      assert.equal(load.type, "text/html; charset=utf-8");
      const directives = load.csp.split("; ").map((d) => d.split(" ")[0]);
      assert.deepEqual(directives, ["base-uri", "connect-src", "default-src", "font-src", "frame-src", "img-src",
        "object-src", "script-src", "style-src", "style-src-attr", "worker-src"]);
      assert.equal((load.csp.match(/'sha256-[A-Za-z0-9+/]+=*'/g) || []).length, INLINE_SCRIPTS);
      const nonce = /'nonce-([^']+)'/.exec(load.csp)[1];
      assert.ok(load.body.includes(`<style nonce="${nonce}">`), "the style element carries this load's nonce");
      assert.ok(!load.body.includes("__STYLE_NONCE__"));
      nonces.push(nonce);
    }
    assert.equal(new Set(nonces).size, loads.length);
  });

  it("serves assets with their content types and their files' bytes, the OCR data unpacked", async () => {
    // [path, type, source file]: the Brotli-packed ones and the ones embedded as they are.
    const cases = [
      ["/backend.js", "text/javascript; charset=utf-8", "public/backend.js"],
      ["/vendor/pdfjs/pdf.worker.min.mjs", "text/javascript; charset=utf-8", "node_modules/pdfjs-dist/build/pdf.worker.min.mjs"],
      ["/vendor/tesseract/tesseract-core-simd-lstm.js", "text/javascript; charset=utf-8",
       "node_modules/tesseract.js-core/tesseract-core-simd-lstm.js"],
      ["/vendor/tesseract/tesseract-core-simd-lstm.wasm", "application/wasm", "node_modules/tesseract.js-core/tesseract-core-simd-lstm.wasm"],
      ["/vendor/fonts/inter-400-normal.woff2", "font/woff2", "node_modules/@fontsource/inter/files/inter-latin-400-normal.woff2"],
      ["/vendor/tesseract/eng.traineddata", "application/octet-stream", "node_modules/@tesseract.js-data/eng/4.0.0_best_int/eng.traineddata.gz", gunzipSync],
    ];
    const got = await s.runAsync(
      `Promise.all(arguments[0].map(async ([p]) => {
         const r = await fetch(p);
         const bytes = await r.arrayBuffer();
         const digest = Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", bytes)))
           .map((b) => b.toString(16).padStart(2, "0")).join("");
         return { type: r.headers.get("content-type"), encoding: r.headers.get("content-encoding"),
                  csp: r.headers.get("content-security-policy"), digest };
       })).then(done, (e) => done(String(e)));`,
      cases.map(([p]) => [p]),
    );
    cases.forEach(([path, type, file, unpack = (b) => b], i) => {
      assert.equal(got[i].type, type, path);
      assert.equal(got[i].csp, null, path);
      assert.equal(got[i].encoding, null, path);
      assert.equal(got[i].digest, createHash("sha256").update(unpack(readFileSync(join(repo, file)))).digest("hex"), path);
    });
  });

  it("does not run an inline script whose hash was not rebuilt", async () => {
    await openPage("corvl://app/__e2e_tampered.html");
    const tampered = await s.run("return { ran: window.__e2eRan || 0, violations: window.__e2eViolations }");
    assert.equal(tampered.ran, 0);
    assert.equal(tampered.violations.length, INLINE_SCRIPTS);
    for (const v of tampered.violations) assert.deepEqual([v.directive, v.blocked], ["script-src-elem", "inline"]);

    // The same changed scripts with rebuilt hashes do run.
    await openPage("corvl://app/__e2e_rehashed.html");
    const rehashed = await s.run("return { ran: window.__e2eRan || 0, violations: window.__e2eViolations }");
    assert.deepEqual(rehashed.violations, []);
    assert.ok(rehashed.ran >= 1);
    await openPage(START);
  });
});

describe("commands and events", () => {
  it("answers synchronous commands, failures as plain text", async () => {
    assert.deepEqual(await s.invoke("cancel_chat"), { ok: true, value: null });
    assert.deepEqual(await s.invoke("open_external", { url: "ftp://example.com/" }), {
      ok: false, error: "only http(s) urls are allowed", type: "string",
    });
    const other = await s.runAsync(`
      Promise.all([window.__shellInternals.invoke("smart_available"), window.__shell.window.startDragging()])
        .then(done, (e) => done(String(e)));`);
    assert.deepEqual(other, [false, null]);
  });

  it("answers asynchronous commands from the runtime", async () => {
    const value = { text: "héllo", list: [1, 2, 3], nested: { ok: true } };
    assert.deepEqual(await s.invoke("e2e_echo", { value, delayMs: 30 }), { ok: true, value });
    const bad = await s.invoke("set_mixnet_perf", {});
    assert.equal(bad.ok, false);
    assert.equal(bad.type, "string");
    assert.match(bad.error, /coverMs/);
    assert.match(bad.error, /set_mixnet_perf/);
  });

  it("delivers events from a runtime thread in order, before the reply, until unlistened", async () => {
    const got = await s.runAsync(`
      const seen = [];
      window.__shell.event.listen("e2e-seq", (p) => seen.push(p.seq)).then(async (unlisten) => {
        const reply = await window.__shell.core.invoke("e2e_echo", { value: 7, event: "e2e-seq", count: 50 });
        const beforeReply = seen.slice();
        unlisten();
        await window.__shell.core.invoke("e2e_echo", { value: 8, event: "e2e-seq", count: 5 });
        await new Promise((r) => setTimeout(r, 200));
        done({ reply, beforeReply, total: seen.length });
      }, (e) => done(String(e)));`);
    assert.equal(got.reply, 7);
    assert.deepEqual(got.beforeReply, [...Array(50).keys()]);
    assert.equal(got.total, 50);
  });

  it("rejects unknown commands with the not-found text", async () => {
    for (const name of ["x", "Cancel_chat", "cancel_chat ", "e2e"]) {
      assert.deepEqual(await s.invoke(name), { ok: false, error: `Command ${name} not found`, type: "string" });
    }
  });

  it("keeps the message handler out of the page's world and out of frames", async () => {
    const got = await s.run(`
      const frame = document.createElement("iframe");
      document.body.appendChild(frame);
      const out = {
        pageHandler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvl),
        frameShell: typeof frame.contentWindow.__shell,
        frameHandler: typeof (frame.contentWindow.webkit && frame.contentWindow.webkit.messageHandlers &&
                              frame.contentWindow.webkit.messageHandlers.corvl),
      };
      frame.remove();
      return out;`);
    assert.deepEqual(got, { pageHandler: "undefined", frameShell: "undefined", frameHandler: "undefined" });
  });
});

describe("navigation", () => {
  it("refuses pages off our origin, file:// included", async () => {
    for (const url of ["file:///etc/hostname", "https://example.com/", "corvl://other/index.html", "about:blank",
      "data:text/html,<p>x</p>"]) {
      await s.run("window.__stay = 1; location.href = arguments[0];", url);
      await sleep(300);
      assert.deepEqual(await s.run("return [location.href, window.__stay]"), [START, 1], url);
    }
  });

  it("refuses new windows", async () => {
    const got = await s.run(`
      const opened = window.open("corvl://app/index.html");
      const a = document.createElement("a");
      a.href = "corvl://app/index.html";
      a.target = "_blank";
      document.body.appendChild(a);
      a.click();
      a.remove();
      return opened === null;`);
    assert.equal(got, true);
    await sleep(300);
    assert.equal((await s.cmd("GET", "/window/handles")).length, 1);
    assert.equal(await s.run("return location.href"), START);
  });
});

describe("downloads", () => {
  it("saves an export under its base name in the download folder, never over a file, and tells the page", async () => {
    const folder = join(process.env.HOME, "Downloads");
    rmSync(folder, { recursive: true, force: true });
    const events = await s.runAsync(`
      const got = [];
      const save = (text) => {
        const a = document.createElement("a");
        a.href = URL.createObjectURL(new Blob([text], { type: "application/octet-stream" }));
        a.download = "../../.config/handover.md";
        document.body.appendChild(a);
        a.click();
        a.remove();
      };
      window.__shell.event.listen("download-done", (p) => {
        got.push(p);
        if (got.length === 1) save("second");
        else done(got);
      });
      save("first");`);
    assert.deepEqual(events, [
      { ok: true, name: "handover.md", suggested: "handover.md" },
      { ok: true, name: "handover (1).md", suggested: "handover.md" },
    ]);
    assert.deepEqual(readdirSync(folder).sort(), ["handover (1).md", "handover.md"]);
    assert.equal(readFileSync(join(folder, "handover.md"), "utf8"), "first");
    assert.equal(readFileSync(join(folder, "handover (1).md"), "utf8"), "second");
    assert.equal(await s.run("return location.href"), START);
  });
});

describe("closing and stored data", () => {
  it("closing the window while an asynchronous command runs ends the process with exit code 0", async () => {
    await s.run(`
      window.__shell.core.invoke("e2e_echo", { delayMs: 60000 });
      setTimeout(() => window.__shell.core.invoke("e2e_close_window"), 100);`);
    await until(() => existsSync(exitFile), "the program to end");
    assert.equal(readFileSync(exitFile, "utf8").trim(), "0");
  });

  it("keeps the page's storage in the data folder across runs until it is purged", async () => {
    await s.stop();
    await launch();
    const dataDir = join(process.env.XDG_DATA_HOME, "com.corvelline.app", "webview", "data");
    assert.ok(existsSync(dataDir));
    assert.equal(await s.run("return localStorage.getItem('corvl.e2e.kept')"), "yes");
    assert.deepEqual(await s.invoke("e2e_purge_webdata"), { ok: true, value: null });
    await openPage(START);
    assert.equal(await s.run("return localStorage.getItem('corvl.e2e.kept')"), null);
  });
});

describe("start-up failure", () => {
  it("a setup hook that cannot open its log ends with exit code 101 and the setup message", async () => {
    const { spawnSync } = await import("node:child_process");
    const blocker = join(process.env.HOME, "not-a-folder");
    writeFileSync(blocker, "");  // the data folder would have to live inside a plain file
    const bin = process.env.CORVL_E2E_BIN || join(repo, "build", "corvelline");
    const r = spawnSync(bin, [], { env: { ...process.env, XDG_DATA_HOME: blocker }, encoding: "utf8", timeout: 60000 });
    assert.equal(r.status, 101);
    assert.match(r.stderr, /^Failed to setup app: /m);
  });
});
