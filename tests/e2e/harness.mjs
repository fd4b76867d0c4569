// What every end-to-end file needs besides its scenarios: a home of its own, the sandbox network
// (with its fault channel), and the program's window under WebKitWebDriver with page helpers.
// run.sh runs each file inside a private D-Bus session with an unlocked keyring and under Xvfb.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { after as nodeAfter, before as nodeBefore, describe as nodeDescribe, it as nodeIt } from "node:test";

import { keepLines, spawnGroup } from "./children.mjs";
import { WebProcessWatch } from "./web-process.mjs";
import { WebDriverError, startSession } from "./webdriver.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
export const repo = join(here, "..", "..");
export const bin = process.env.CORVL_E2E_BIN || join(repo, "build", "corvelline");
export const artifacts = process.env.CORVL_E2E_ARTIFACTS || join(repo, "test-artifacts", "e2e");
export const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
// The deadline of every wait on the page: generous, so a loaded machine passes where a quiet one
// does. A wait ends as soon as its condition holds; only a failing test waits this long.
export const WAIT_MS = 60000;
// The page's stored settings most scenarios start from: the tutorial off, and with the sandbox
// provider's terms accepted before.
export const TUTORIAL_OFF = Object.freeze({ "corvl.tutorial": "0" });
export const TERMS_ACCEPTED = Object.freeze({ "corvl.termsAccepted": JSON.stringify({ sandbox: "none" }) });
// The content scan's time limit in the tests (the program's own is 30 s).
export const SCAN_LIMIT_MS = 600000;

// Polls `check` until it gives a truthy value; fails with `what` after the deadline.
export async function until(check, what, { timeoutMs = WAIT_MS, stepMs = 100 } = {}) {
  const end = Date.now() + Math.max(timeoutMs, WAIT_MS);
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(stepMs);
  }
}

// The program with the sandbox relay's address as its built-in ("official") server, built beside
// the usual one (CORVL_E2E_OFFICIAL_BIN names one built elsewhere).
export function officialBinary() {
  const path = process.env.CORVL_E2E_OFFICIAL_BIN || join(dirname(bin), "corvelline-sandboxed");
  if (!existsSync(path)) throw new Error(`${path} is not built (scripts/build.sh builds it)`);
  return path;
}

// A system browser of our own in `home` (a freshHome): the desktop's https handler writes each
// address it is given to `opened`; the program finds it with XDG_CONFIG_HOME set to `config`.
export function fakeBrowser(home) {
  const apps = join(home.dataHome, "applications");
  const config = join(home.home, "config");
  const opened = join(home.home, "opened-urls");
  mkdirSync(apps, { recursive: true });
  mkdirSync(config, { recursive: true });
  const script = join(home.home, "browser.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  writeFileSync(join(apps, "e2e-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=e2e browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`);
  const defaults = "[Default Applications]\nx-scheme-handler/https=e2e-browser.desktop\nx-scheme-handler/http=e2e-browser.desktop\n";
  writeFileSync(join(config, "mimeapps.list"), defaults);
  writeFileSync(join(apps, "mimeapps.list"), defaults);
  return { config, opened };
}

// A fresh HOME with its data folder, so the program starts as on a first run.
export function freshHome(prefix) {
  const home = mkdtempSync(join(tmpdir(), `corvl-${prefix}-`));
  const dataHome = join(home, "data");
  mkdirSync(dataHome, { recursive: true });
  mkdirSync(artifacts, { recursive: true });
  return { home, dataHome };
}

// The home as freshHome made it, with nothing in it.
function emptyHome({ home, dataHome }) {
  rmSync(home, { recursive: true, force: true });
  mkdirSync(dataHome, { recursive: true });
}

// The program's environment: this home, the sandbox's settings, minus the names in `without`.
export function appEnv({ home, dataHome }, vars = {}, { without = [] } = {}) {
  const env = { ...process.env, ...vars, HOME: home, XDG_DATA_HOME: dataHome };
  for (const name of without) delete env[name];
  return env;
}

// Starts the sandbox network; resolves once it has written its settings (CORVL_* variables).
// With `control`, `fault(line)` sends a fault command to its standard input.
// A new account with 100,000 units collected from the sandbox, each paid turn then charged
// `charge`; `page` runs a body in the page with the shared state as `st`.
export async function fundedAccount(page, sandbox, charge) {
  const code = await page(`await window.__shell.core.invoke("account_new", { force: false });
    const { refreshState } = await import(new URL("shell/refresh.js", location.href));
    await refreshState(); return st.account.fingerprint;`);
  sandbox.fault(`entitlement ${code} 100000`);
  await page(`await window.__shell.core.invoke("collect", {});
    const { refreshState } = await import(new URL("shell/refresh.js", location.href)); await refreshState(); return true;`);
  sandbox.fault(`chat charge ${charge}`);
}

export async function startSandbox({ home }, { control = false } = {}) {
  const envFile = join(home, "sandbox.env");
  const args = ["--env-file", envFile, ...(control ? ["--control"] : [])];
  const proc = spawnGroup(join(dirname(bin), "corvl-sandbox"), args, { stdio: [control ? "pipe" : "ignore", "ignore", "pipe"] });
  // Its report lines go on to the runner's error output and are kept for `reported`.
  const lines = [];
  keepLines(proc.stderr, lines);
  let exited = null;
  proc.once("exit", (code, signal) => (exited = signal || code));
  await until(() => existsSync(envFile) || exited !== null, "the sandbox network to come up");
  if (!existsSync(envFile)) throw new Error(`the sandbox ended before it was up (${exited})`);
  const vars = {};
  for (const line of readFileSync(envFile, "utf8").split("\n")) {
    const at = line.indexOf("=");
    if (at > 0) vars[line.slice(0, at)] = line.slice(at + 1);
  }
  return {
    vars,
    fault(command) {
      if (!control) throw new Error("the sandbox was started without --control");
      proc.stdin.write(`${command}\n`);
    },
    // The same, resolved once the sandbox has applied the command (its report line is seen).
    async apply(command) {
      const done = `[sandbox] control: ${command}`;
      const seen = lines.filter((line) => line === done).length;
      const from = lines.length;
      this.fault(command);
      await until(() => {
        if (lines.filter((line) => line === done).length > seen) return true;
        const refused = lines.slice(from).find((line) => line.endsWith(`control command: ${command}`));
        if (refused) throw new Error(refused);
        return false;
      }, `the sandbox to apply "${command}"`);
    },
    // How many requests a hold of `kind` keeps waiting, by the sandbox's last report of it.
    held(kind) {
      const report = new RegExp(`^\\[sandbox\\] held ${kind.replace(/[.]/g, "\\.")} (\\d+)$`);
      const last = lines.findLast((line) => report.test(line));
      return last ? Number(report.exec(last)[1]) : 0;
    },
    // How many of its report lines so far match `pattern`.
    reported(pattern) {
      return lines.filter((line) => pattern.test(line)).length;
    },
    // Resolves once every request the relay saw before the call is in the report lines: they are
    // reported in turns, and a hold's change comes in the turn after the requests before it. The
    // hold is of a kind no request has.
    async caughtUp() {
      const mark = /^\[sandbox\] held report-mark 0$/;
      for (const command of ["hold report-mark", "release report-mark"]) {
        const seen = this.reported(mark);
        await this.apply(command);
        await until(() => this.reported(mark) > seen, "the sandbox's reports to catch up");
      }
    },
    stop() {
      return proc.endGroup();
    },
  };
}

// In the page, given an element, scrolled into view as the driver scrolls it: whether its box is
// the same over two frames and the element at the centre of its part in view is it or inside it.
const CLICKABLE = `const el = arguments[0];
  el.scrollIntoViewIfNeeded(false);
  const box = () => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].join(); };
  const first = box();
  requestAnimationFrame(() => requestAnimationFrame(() => {
    if (box() !== first) return done(false);
    const r = el.getBoundingClientRect();
    const [x0, y0, x1, y1] = [Math.max(r.left, 0), Math.max(r.top, 0), Math.min(r.right, innerWidth), Math.min(r.bottom, innerHeight)];
    const hit = x0 < x1 && y0 < y1 && document.elementFromPoint((x0 + x1) / 2, (y0 + y1) / 2);
    done(!!hit && el.contains(hit));
  }));`;

// The program's window driven through WebDriver. `run`, `runAsync`, `invoke`, `cmd` and
// `waitFor` go to the current session; `launch` and `stop` may be called again for a restart.
export class AppWindow {
  constructor(prefix) {
    this.prefix = prefix;
    this.session = null;
    this.stopSession = null;
    this.webProcesses = null;
  }

  async launch({ env, binary = bin, args = ["--automation"], ready = true } = {}) {
    if (!process.env.CORVL_IN_KEYRING) throw new Error("run the end-to-end tests through tests/e2e/run.sh");
    // The page's own time limits are set generously: a loaded machine must not reach them.
    env = { CORVL_E2E_SCAN_LIMIT_MS: String(SCAN_LIMIT_MS), ...env };
    const started = await startSession({ binary, args, env });
    ({ session: this.session, stop: this.stopSession, pid: this.driverPid } = started);
    this.webProcesses = new WebProcessWatch(started.pid, started.log);
    await this.session.cmd("POST", "/timeouts", { script: WAIT_MS });
    if (ready) await this.ready();
  }
  // Starts the program, stores the page's own settings (`settings`: key → text, null removes it)
  // and reloads, so the scenario begins from them; the caller waits for what it needs next.
  async launchWithSettings({ settings, ...options }) {
    await this.launch({ ...options, ready: false });
    await this.waitFor("return document.readyState === 'complete' && !!window.__shell");
    await this.reload(`for (const [key, value] of Object.entries(arguments[0]))
        value === null ? localStorage.removeItem(key) : localStorage.setItem(key, value);`, settings);
  }
  // Runs `script` (if any), reloads the page and waits for the new one. The old page may still
  // answer, or be unloading (a script then fails), so it is marked and the mark must be gone.
  async reload(script = "", ...args) {
    await this.run(`${script}
      window.__corvlOldPage = true;
      location.reload();`, ...args);
    const end = Date.now() + WAIT_MS;
    for (;;) {
      const loaded = await this.run("return !window.__corvlOldPage && document.readyState === 'complete' && !!window.__shell")
        .catch((e) => { if (Date.now() > end) throw e; return false; });
      if (loaded) return;
      if (Date.now() > end) throw new Error("timed out waiting for the page to load again");
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  // The page has loaded, the bridge is there and the fonts are in.
  async ready() {
    await this.waitFor("return document.readyState === 'complete' && !!window.__shell");
    await this.runAsync("document.fonts.ready.then(() => requestAnimationFrame(() => done(true)))");
  }
  // Ends the program; with `kill` at once, as a crash would (SIGKILL, nothing is written at exit).
  async stop({ kill = false } = {}) {
    const stop = this.stopSession;
    this.session = this.stopSession = this.webProcesses = null;
    if (stop) await stop({ kill });
  }

  cmd(method, path, body) {
    return this.session.cmd(method, path, body);
  }
  run(script, ...args) {
    return this.session.run(script, ...args);
  }
  runAsync(script, ...args) {
    return this.session.runAsync(script, ...args);
  }
  invoke(command, args) {
    return this.session.invoke(command, args);
  }
  navigate(url) {
    return this.session.navigate(url);
  }
  // Polls `script` in the page until it gives a truthy value. A page whose web process ended
  // fails the wait at once, by name.
  async waitFor(script, { timeoutMs = WAIT_MS, stepMs = 100 } = {}) {
    const end = Date.now() + Math.max(timeoutMs, WAIT_MS);
    for (;;) {
      const ended = this.webProcessEnd();
      if (ended) throw new Error(`${ended}, waiting for: ${script}`);
      const v = await this.run(script);
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for: ${script}`);
      await sleep(stepMs);
    }
  }
  // How the page's web process ended while the program went on (a crash), or null.
  webProcessEnd() {
    return this.webProcesses?.end() ?? null;
  }
  // Kills the page's web process (SIGKILL) as a crash of the engine would; this end is the
  // test's own and not reported, unless `reported`.
  killWebProcess({ reported = false } = {}) {
    return this.webProcesses.kill({ reported });
  }

  // Every open sheet closed and the route overlay dismissed, so a scenario starts on the bare page.
  async closeSheets() {
    await this.run("document.querySelectorAll('.scrim.open').forEach((x) => x.classList.remove('open'))");
    await this.dismissRouteOverlay();
  }
  // Closes the route overlay if it is open. In one step in the page: the overlay closes by
  // itself once its route is up, maybe between a look and a pointer click.
  dismissRouteOverlay() {
    return this.run(`const o = document.getElementById("routeOvl");
      if (o?.classList.contains("open")) o.querySelector("[data-click='routeDismiss']").click();`);
  }
  // The start sequence's state refresh has landed: the sandbox's free model is chosen.
  catalogueLoaded() {
    return this.waitFor("return document.getElementById('modelName')?.textContent === 'Demo (free)'", { timeoutMs: 90000 });
  }

  // A screenshot after two frames, as test-artifacts/e2e/<prefix>-<name>.png.
  async shot(name) {
    await this.runAsync("requestAnimationFrame(() => requestAnimationFrame(() => done(true)))");
    writeFileSync(join(artifacts, `${this.prefix}-${name}.png`), Buffer.from(await this.cmd("GET", "/screenshot"), "base64"));
  }
  // The first element matching css (or the xpath), once the page has drawn it.
  find(value, using = "css selector", { timeoutMs = WAIT_MS } = {}) {
    return until(async () => {
      try {
        return await this.cmd("POST", "/element", { using, value });
      } catch (e) {
        if (e instanceof WebDriverError && e.value?.error === "no such element") return null;
        throw e;
      }
    }, `the element ${value}`, { timeoutMs });
  }
  // A real pointer click on the first element matching css (or found by xpath), once it holds
  // still and is the element at its own centre: a drawer or sheet still sliding over it would
  // take the click. An element the page has drawn anew meanwhile is found again.
  async click(value, using = "css selector") {
    await until(async () => {
      const el = await this.find(value, using);
      try {
        if (!(await this.runAsync(CLICKABLE, el))) return false;
        await this.cmd("POST", `/element/${el[ELEMENT]}/click`, {});
        return true;
      } catch (e) {
        if (e instanceof WebDriverError && e.value?.error === "stale element reference") return false;
        throw e;
      }
    }, `${value} to be shown and hold still with nothing over it`);
  }
  // Clears the field and types text; an empty text still reports an input event.
  async typeInto(css, text) {
    const el = await this.find(css);
    await this.cmd("POST", `/element/${el[ELEMENT]}/clear`, {});
    if (text) await this.cmd("POST", `/element/${el[ELEMENT]}/value`, { text });
    else await this.run("arguments[0].dispatchEvent(new Event('input', { bubbles: true }))", el);
  }
  async pressKey(key) {
    await this.cmd("POST", "/actions", {
      actions: [{ type: "key", id: "kb", actions: [{ type: "keyDown", value: key }, { type: "keyUp", value: key }] }],
    });
  }
  // A press and release of the mouse at a point of the viewport.
  async clickAt(x, y) {
    await this.cmd("POST", "/actions", {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
        { type: "pointerMove", origin: "viewport", x, y }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }] }],
    });
  }
  isOpen(id) {
    return this.run("return !!document.getElementById(arguments[0])?.classList.contains('open')", id);
  }
  // From now on, records the close hold the page sets: on while a conversation's save is on its
  // way or one is unsaved. `savesLanded` then waits for it to be off.
  watchSaves() {
    return this.runAsync(`import(new URL("backend.js", location.href)).then(({ Backend }) => {
      window.__holdWindowClose ??= Backend.holdWindowClose;
      Backend.holdWindowClose = (on, unsaved) => ((window.__closeHeld = on), window.__holdWindowClose(on, unsaved));
      done(true); })`);
  }
  savesLanded() {
    return this.waitFor("return window.__closeHeld === false");
  }
  // The content-policy violations the automation bridge recorded.
  violations() {
    return this.run("return window.__e2eViolations");
  }
}

// The limit of one test of a shared window; the runner's (run.sh) is the whole file's.
const TEST_TIMEOUT_MS = 600000;

// node:test's before, after, describe and it for a file whose tests share one window, `app`.
// A test or setup that failed leaves its state behind (a held request, an open sheet, a turn
// still waiting): the next test begins on a clean window instead. By default it is made as the
// file's start makes it: the top-level `after` hooks run, `home` (a freshHome) is emptied, then
// every `before` hook of the test's suites runs, outermost first; `restart` replaces that. A
// failure while the page's web process had ended is reported as that end, and a test passed
// meanwhile is followed by a restart too.
export function sharedWindow(app, { home, restart } = {}) {
  const scopes = [[]];  // the before hooks of each open suite, outermost first
  const teardowns = [];
  let broken = false;
  const setupsSoFar = () => scopes.flat();

  async function recover(setups) {
    if (!broken) return;
    if (restart) await restart();
    else {
      for (const teardown of teardowns.toReversed()) await teardown();
      if (home) emptyHome(home);
      for (const setup of setups) await setup();
    }
    broken = false;
  }
  async function guarded(body, t) {
    broken = true;
    try {
      await body(t);
    } catch (e) {
      const ended = app.webProcessEnd();
      const said = String(e?.message ?? e);
      if (ended && !said.startsWith(ended)) throw new Error(`${ended}; the test then failed: ${said}`, { cause: e });
      throw e;
    }
    // A page the program loaded again after its web process ended is no clean window either.
    const ended = app.webProcessEnd();
    if (ended) t?.diagnostic?.(ended);
    broken = !!ended;
  }
  const split = (args) => [args.slice(0, -1), args.at(-1)];

  return {
    before(setup, options) {
      const outer = setupsSoFar();
      scopes.at(-1).push(setup);
      return nodeBefore(async (t) => {
        await recover(outer);
        await guarded(setup, t);
      }, options);
    },
    // At the top level, also the teardown of a restart.
    after(teardown, options) {
      if (scopes.length === 1) teardowns.push(teardown);
      return nodeAfter(teardown, options);
    },
    describe(...args) {
      const [options, suite] = split(args);
      return nodeDescribe(...options, (...a) => {
        scopes.push([]);
        try {
          return suite(...a);
        } finally {
          scopes.pop();
        }
      });
    },
    it(...args) {
      const [[name, options = { timeout: TEST_TIMEOUT_MS }], body] = split(args);
      const setups = setupsSoFar();
      return nodeIt(name, options, async (t) => {
        await recover(setups);
        await guarded(body, t);
      });
    },
  };
}
