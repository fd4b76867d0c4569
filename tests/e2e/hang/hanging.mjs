// Run by cleanup.test.mjs under a runner of its own with a short test timeout. With
// CORVL_E2E_HANG=running it starts the sandbox and the program, says so, then hangs; with
// CORVL_E2E_HANG=starting its program never comes up, so the timeout falls inside the launch.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { it } from "node:test";

import { AppWindow, appEnv, freshHome, startSandbox } from "../harness.mjs";

it("hangs with its processes running", async () => {
  const home = freshHome("hang");
  const sandbox = await startSandbox(home, { control: true });
  const s = new AppWindow("hang");
  const env = appEnv(home, { ...sandbox.vars, CORVL_E2E_MARK: process.env.CORVL_E2E_MARK });
  const started = join(process.env.CORVL_E2E_MARK_DIR, "started");
  if (process.env.CORVL_E2E_HANG === "starting") {
    writeFileSync(started, "1");
    await s.launch({ env, binary: join(import.meta.dirname, "never-starts.sh") });
  } else {
    await s.launch({ env });
    writeFileSync(started, "1");
  }
  await new Promise(() => setInterval(() => {}, 1000));
});
