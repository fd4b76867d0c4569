// A minimal W3C WebDriver client and a WebKitWebDriver launcher for the end-to-end tests.
import { createServer } from "node:net";
import { setTimeout as sleep } from "node:timers/promises";

import { keepLines, spawnGroup } from "./children.mjs";

async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value.error}: ${value.message}`);
    this.status = status;
    this.value = value;
  }
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }
  async cmd(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new WebDriverError(res.status, json.value);
    return json.value;
  }
  // Runs `script` in the page; its return value is the result.
  run(script, ...args) {
    return this.cmd("POST", "/execute/sync", { script, args });
  }
  // Runs `script` with `done` (the last argument) to call with the result.
  runAsync(script, ...args) {
    return this.cmd("POST", "/execute/async", { script: `const done = arguments[arguments.length - 1];\n${script}`, args });
  }
  // Calls window.__shell.core.invoke in the page: {ok, value} or {ok: false, error, type}.
  invoke(cmd, args) {
    return this.runAsync(
      `window.__shell.core.invoke(arguments[0], arguments[1]).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error, type: typeof error }));`,
      cmd,
      args,
    );
  }
  async navigate(url) {
    await this.cmd("POST", "/url", { url });
  }
  async delete() {
    await fetch(`${this.base}/session/${this.id}`, { method: "DELETE", signal: AbortSignal.timeout(60000) }).catch(() => {});
  }
}

// Starts WebKitWebDriver and a session that launches `binary` with `args`.
// A driver and a session with the program in it. A start that fails for want of time on a loaded
// machine (the driver or the window never answers) is tried once more with a fresh driver; a
// driver that did not make its session is always ended, so nothing is left holding the run open.
export async function startSession({ binary, args, env }, { tries = 2 } = {}) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await startSessionOnce({ binary, args, env });
    } catch (e) {
      if (attempt >= tries || e instanceof WebDriverError) throw e;
      console.log(`# the session did not start (${e.message}); trying once more`);
    }
  }
}

async function startSessionOnce({ binary, args, env }) {
  const port = await freePort();
  const driver = spawnGroup("WebKitWebDriver", [`--port=${port}`], { stdio: ["ignore", "ignore", "pipe"], env });
  // The error output of the driver and of the program and its engine under it: passed on, and its
  // last lines kept for a failure's report.
  const log = [];
  keepLines(driver.stderr, log, 200);
  const base = `http://127.0.0.1:${port}`;
  try {
    for (const end = Date.now() + 60000; ;) {
      try {
        await fetch(`${base}/status`);
        break;
      } catch (e) {
        if (Date.now() > end) throw new Error("WebKitWebDriver did not start");
        await sleep(100);
      }
    }
    const res = await fetch(`${base}/session`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
      }),
      signal: AbortSignal.timeout(180000),
    });
    const json = await res.json();
    if (!res.ok) throw new WebDriverError(res.status, json.value);
    const session = new Session(base, json.value.sessionId);
    await session.cmd("POST", "/timeouts", { script: 15000 });
    return {
      session,
      // The driver's process id: the program runs under it.
      pid: driver.pid,
      log,
      // The session closes the program; whatever is left of the driver's group then ends too.
      // With `kill` the driver's group, the program in it, is killed at once instead.
      async stop({ kill = false } = {}) {
        if (kill) return driver.endGroup({ kill: true });
        await session.delete();
        driver.kill();
        await driver.endGroup({ graceMs: 30000 });
      },
    };
  } catch (e) {
    await driver.endGroup();
    throw e;
  }
}
