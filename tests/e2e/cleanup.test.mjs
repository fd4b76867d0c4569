// The harness itself: a test file that times out with the program, its driver and the sandbox
// running leaves none of them behind, and its runner exits.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { it } from "node:test";

import { repo, until } from "./harness.mjs";

// The names of the processes whose environment carries `mark`.
function marked(mark) {
  const found = [];
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(mark))
        found.push(readFileSync(`/proc/${pid}/comm`, "utf8").trim());
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return found;
}

// running: the timeout falls while the program runs; starting: while the driver waits for a
// program that never comes up.
for (const [mode, expected] of [["running", ["corvelline", "corvl-sandbox", "WebKitWebDriver"]],
                                ["starting", ["corvl-sandbox", "WebKitWebDriver", "sleep"]]]) {
  it(`a file timed out with its program ${mode} leaves no process behind and its runner exits`, async () => {
    const markDir = mkdtempSync(join(tmpdir(), "corvl-hang-"));
    const value = `hang-${process.pid}-${mode}-${Date.now()}`;
    const mark = `CORVL_E2E_MARK=${value}`;
    // A runner of its own with the options of run.sh, not a child of this one's (which would
    // report through this file).
    const env = { ...process.env, CORVL_E2E_MARK: value, CORVL_E2E_MARK_DIR: markDir, CORVL_E2E_HANG: mode };
    delete env.NODE_TEST_CONTEXT;
    const runner = spawn(process.execPath,
      [...process.env.CORVL_E2E_RUNNER_OPTIONS.split(" "), "--test-timeout=20000", join(repo, "tests", "e2e", "hang", "hanging.mjs")],
      { env, stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    runner.stdout.on("data", (d) => (out += d));
    let exitCode = null;
    runner.once("exit", (code) => (exitCode = code ?? -1));
    try {
      await until(() => existsSync(join(markDir, "started")) || exitCode !== null, "the hanging file to start",
        { timeoutMs: 180000 });
      assert.ok(existsSync(join(markDir, "started")), `the hanging file ended before it started:\n${out}`);
      const running = await until(() => {
        const names = marked(mark);
        return expected.every((name) => names.includes(name)) && names;
      }, `${expected.join(", ")} to run with the mark`);
      assert.ok(running.length >= expected.length);
      await until(() => exitCode !== null, "the runner to exit after the timeout", { timeoutMs: 180000 });
      assert.notEqual(exitCode, 0, "the timed-out file fails");
      assert.match(out, /timed out|cancelled/i);
      // Whatever is still there after the deadline is named by the assertion.
      await until(() => marked(mark).length === 0, "every marked process to end", { timeoutMs: 30000 }).catch(() => {});
      assert.deepEqual(marked(mark), []);
    } finally {
      if (exitCode === null) runner.kill("SIGKILL");
    }
  });
}
