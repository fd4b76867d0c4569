// A paid question with a file, asked again in the real window: a Retry replays the kept request
// (billed once, the file read), and a file the relay no longer holds is said so and goes up again.
import assert from "node:assert/strict";

import { AppWindow, TERMS_ACCEPTED, TUTORIAL_OFF, appEnv, freshHome, fundedAccount, sharedWindow, startSandbox } from "./harness.mjs";

const home = freshHome("file-retry");
const s = new AppWindow("file-retry");
const { after, before, describe, it } = sharedWindow(s, { home });
const CHARGE = 40;
const FILE_BYTES = 1000;
let sandbox;

const model = (id, label, tier, rate, acceptsImages) =>
  ({ model: id, label, vendor: "Sandbox", kind: "text", trainsOnInput: false, retentionDays: 0, rate, acceptsImages, ...(tier ? { tier } : {}) });
// The free model the start selects, and a paid one that reads files.
const CATALOGUE = [
  model("demo-free", "Demo (free)", "free", { in: 0, out: 0 }, false),
  model("demo-paid", "Demo files (paid)", null, { in: 100000, out: 400000 }, true),
];

const page = (body, ...args) =>
  s.runAsync(
    `Promise.all(["shell/state.js", "chat/view.js"].map((p) => import(new URL(p, location.href))))` +
      `.then(([{ state: st }, view]) => (async () => { ${body} })()).then(done, (e) => done({ error: String(e?.message ?? e) }))`,
    ...args
  );
// The credit as the server reports it now.
const balance = () => page(`const { refreshState } = await import(new URL("shell/refresh.js", location.href));
  await refreshState(); return st.balance;`);
const lastRowWhenDone = async (timeoutMs = 90000) => {
  await s.waitFor(
    `return !document.getElementById("mixphase") && !document.querySelector("#threadCol [data-click='cancelMsg']") &&
       !document.querySelector("#threadCol .upovl") && !!document.querySelector("#threadCol .msg:last-child .body")?.textContent`,
    { timeoutMs }
  );
  return s.run(`return document.querySelector("#threadCol .msg:last-child .body").textContent`);
};
// A text file of FILE_BYTES dropped onto the chat column, and the question sent with it.
const askWithFile = async (question) => {
  await s.run(`const f = new File([new Uint8Array(${FILE_BYTES}).fill(97)], "notes.txt", { type: "text/plain" });
    const dt = new DataTransfer(); dt.items.add(f);
    document.getElementById("thread").dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));`);
  await s.waitFor("return document.getElementById('attachRow').textContent.includes('notes.txt')");
  await s.typeInto("#input", question);
  await s.pressKey("\uE007");
};
const answered = (question) => `Sandbox reply to: ${question} (read a file of ${FILE_BYTES} bytes)`;

before(async () => {
  sandbox = await startSandbox(home, { control: true });
  sandbox.fault(`models catalogue ${JSON.stringify(CATALOGUE)}`);
  await s.launchWithSettings({
    env: appEnv(home, sandbox.vars),
    settings: { ...TUTORIAL_OFF, ...TERMS_ACCEPTED, "corvl.guard": '{"scanImages":false,"scanText":false}' },
  });
  await s.ready();
  await s.catalogueLoaded();
  await s.closeSheets();
  await s.click("#modelChip");
  await s.click("//*[@id='modelMenu']//button[contains(., 'Demo files (paid)')]", "xpath");
  await s.waitFor("return document.getElementById('modelName').textContent === 'Demo files (paid)'");
  // An account with credit collected, each paid turn charged CHARGE.
  await fundedAccount(page, sandbox, CHARGE);
});

after(async () => {
  await s.stop();
  sandbox?.stop();
});

describe("a paid question with a file, asked again", () => {
  it("its billed reply is lost: Retry answers from the file with one charge in all", async () => {
    const before = await balance();
    assert.ok(before >= 100000, String(before));
    sandbox.fault("chat drop 1");
    await askWithFile("What is in this file?");
    // The core waits its full reply time before it gives up.
    assert.match(await lastRowWhenDone(200000), /no reply from the mixnet in time/);
    await s.waitFor("return document.getElementById('mixChipText').textContent === 'Mixnet connected'", { timeoutMs: 120000 });
    await s.closeSheets();
    await s.click("#threadCol .msg:last-child [data-click='retryMsg']");
    assert.equal(await lastRowWhenDone(200000), answered("What is in this file?"));
    assert.equal(await balance(), before - CHARGE);
    // The question is shown once, still with its file.
    const you = await page("return st.messages.filter((m) => m.role === 'you').map((m) => ({ text: m.text, name: m.att?.name }))");
    assert.deepEqual(you, [{ text: "What is in this file?", name: "notes.txt" }]);
    await s.shot("retried-with-file");
  });

  it("the relay no longer holds the file: the turn says so, bills nothing, and the file goes up again with Send", async () => {
    const before = await balance();
    sandbox.fault("chat error the relay is busy");
    await askWithFile("And now?");
    assert.equal(await lastRowWhenDone(), "the relay is busy");
    sandbox.fault("chat error off");
    sandbox.fault("upload forget");
    await s.click("#threadCol .msg:last-child [data-click='retryMsg']");
    assert.match(await lastRowWhenDone(), /^the file sent with this question is no longer on the relay server, so it was not answered or billed — it is back in the composer/);
    assert.equal(await s.run("return document.querySelector(\"#threadCol .msg:last-child [data-click='retryMsg']\")"), null);
    assert.equal(await balance(), before);
    assert.equal(await s.run("return document.getElementById('input').value"), "And now?");
    assert.match(await s.run("return document.getElementById('attachRow').textContent"), /notes\.txt/);
    await s.shot("file-gone");
    await s.click("#sendBtn");
    assert.equal(await lastRowWhenDone(), answered("And now?"));
    assert.equal(await balance(), before - CHARGE);
  });
});
