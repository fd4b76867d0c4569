// The harness itself: in a file whose tests share one window, a failed test is one failure and
// the next test begins on a fresh program; a page whose web process ended fails by that name.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { join } from "node:path";
import { it } from "node:test";

import { repo } from "./harness.mjs";

it("a failed test is reported once, a lost web process by name, and each next test runs on a fresh window", async () => {
  // A runner of its own with the options of run.sh, reporting in TAP.
  const env = { ...process.env };
  delete env.NODE_TEST_CONTEXT;
  const runner = spawn(process.execPath,
    [...process.env.CORVL_E2E_RUNNER_OPTIONS.split(" "), "--test-reporter=tap", join(repo, "tests", "e2e", "runs", "broken-window.mjs")],
    { env, stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  runner.stdout.on("data", (d) => (out += d));
  const code = await new Promise((resolve) => runner.once("exit", (c) => resolve(c ?? -1)));
  assert.notEqual(code, 0, out);
  const results = [...out.matchAll(/^ {4}(ok|not ok) \d+ - (.*)$/gm)].map((m) => `${m[1]}: ${m[2]}`);
  assert.deepEqual(results, [
    "not ok: fails on purpose with its page changed",
    "ok: begins on a fresh program as the start made it",
    "not ok: loses its page's web process",
    "ok: begins on a fresh program again",
  ], out);
  assert.match(out, /failed on purpose/);
  // Named whether the wait saw it first or the driver's failed reply did.
  assert.match(out, /the page's web process \(pid \d+\) ended while the program \(pid \d+\) went on/);
  assert.doesNotMatch(out, /timed out waiting/);
});
