// A shared-window file run by shared-window.test.mjs in a runner of its own: a test that fails
// with its page left changed, one whose page's web process is killed, and the tests after each.
import assert from "node:assert/strict";

import { AppWindow, appEnv, freshHome, sharedWindow } from "../harness.mjs";

const home = freshHome("broken-window");
const s = new AppWindow("broken-window");
const { after, before, describe, it } = sharedWindow(s, { home });
const starts = [];

before(async () => {
  starts.push("file");
  await s.launch({ env: appEnv(home) });
});

after(async () => {
  await s.stop();
});

describe("a shared window", () => {
  before(async () => {
    starts.push("suite");
    await s.run("window.__suite = true");
  });

  it("fails on purpose with its page changed", async () => {
    await s.run("window.__left = 'by the failed test'");
    assert.fail("failed on purpose");
  });

  it("begins on a fresh program as the start made it", async () => {
    assert.deepEqual(await s.run("return [window.__left ?? null, window.__suite ?? null]"), [null, true]);
    assert.deepEqual(starts, ["file", "suite", "file", "suite"]);
  });

  it("loses its page's web process", async () => {
    assert.equal(s.killWebProcess({ reported: true }).length, 1);
    await s.waitFor("return window.__never");
  });

  it("begins on a fresh program again", async () => {
    assert.equal(starts.length, 6);
    assert.equal(await s.run("return window.__suite"), true);
  });
});
