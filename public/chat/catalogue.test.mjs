import { test } from "node:test";
import assert from "node:assert/strict";
import * as C from "./catalogue.js";
import { modelFamilyVersion, latestPerFamily, rateHint, rateLineHtml, defaultModel, menuRows, vendorList, modelProps } from "./catalogue.js";

test("families: the first number is the version; latest without digits wins its family", () => {
  assert.deepEqual(modelFamilyVersion("gemini-3.6-flash"), { family: "gemini-#-flash", version: 3.6 });
  assert.equal(modelFamilyVersion("gemini-3.5-flash").family, "gemini-#-flash");
  assert.deepEqual(modelFamilyVersion("chat-latest"), { family: "chat-latest", version: 9999 });
  assert.deepEqual(modelFamilyVersion("plain"), { family: "plain", version: 0 });
  const ids = (es) => latestPerFamily(es.map((model) => ({ model }))).map((e) => e.model);
  assert.deepEqual(ids(["gemini-2.5-flash", "gemini-3-flash"]), ["gemini-3-flash"]);
  // A letter glued to the number makes another family.
  assert.deepEqual(ids(["gpt-4o", "gpt-4", "gpt-5"]), ["gpt-4o", "gpt-5"]);
  // Equal versions: the first met stays.
  assert.deepEqual(ids(["m-2-a", "m-2.0-a"]), ["m-2-a"]);
});

test("price texts", () => {
  const cases = [
    [null, ""],
    [{ image: 40 }, "40 CORVL / image + text tokens"],
    [{ in: 0, out: 0 }, ""],
    [{}, ""],
    [{ in: 150, out: 600 }, "0.15 / 0.60 CORVL / 1k"],
    [{ in: 2500, out: 1234567 }, `3 / ${(1235).toLocaleString()} CORVL / 1k`],
  ];
  for (const [rate, text] of cases) assert.equal(rateHint(rate), text, JSON.stringify(rate));
  assert.equal(rateLineHtml({ image: "<b>" }), `&lt;b&gt; <span class="dim">CORVL / image + text tokens</span>`);
  assert.equal(rateLineHtml(null), "");
});

test("default model: flash-lite text model, else first text model, else first entry", () => {
  assert.equal(defaultModel([{ model: "x" }, { model: "Gemini-FLASH-LITE" }]).model, "Gemini-FLASH-LITE");
  assert.equal(defaultModel([{ model: "img-flash-lite", kind: "image" }, { model: "t" }]).model, "t");
  assert.equal(defaultModel([{ model: "i1", kind: "image" }, { model: "i2", kind: "image" }]).model, "i1");
  assert.equal(defaultModel([]), null);
});

test("picker rows: kind, vendors, newest per family, sorted by vendor then id", () => {
  const models = [
    { model: "gemini-2.5-flash", vendor: "google" },
    { model: "gemini-3-flash", vendor: "google" },
    { model: "draw-1", vendor: "pollinations", kind: "image" },
    { model: "llama-3", vendor: "groq" },
    { model: "anon-1" },
  ];
  const ids = (o) => menuRows(models, o).map((e) => e.model);
  assert.deepEqual(ids({}), ["anon-1", "gemini-3-flash", "llama-3", "draw-1"]);
  assert.deepEqual(ids({ latestOnly: false, kind: "text", vendors: new Set(["google"]) }), ["gemini-2.5-flash", "gemini-3-flash"]);
  assert.deepEqual(ids({ kind: "image" }), ["draw-1"]);
  assert.deepEqual(ids({ vendors: new Set(["?"]) }), ["anon-1"]);
  assert.deepEqual(vendorList(models), ["?", "google", "groq", "pollinations"]);
});

test("selected model properties with their defaults", () => {
  assert.deepEqual(modelProps({ model: "m" }), {
    currentModel: "m", modelVendor: "", modelTrains: false, modelRate: null, modelAcceptsImages: false, modelTier: "paid", modelKind: "text",
  });
  const p = modelProps({ model: "i", kind: "image", tier: "free", acceptsImages: 1, vendor: "V" });
  assert.equal(p.modelKind, "image");
  assert.equal(p.modelTier, "free");
  assert.equal(p.modelAcceptsImages, true);
});

test("hostile entry values: rows, hints and names are drawn from texts and numbers only", () => {
  const HOSTILE = JSON.parse('{"toString": 0, "valueOf": 0}');
  const models = [
    { model: "b-1", vendor: HOSTILE, label: HOSTILE, kind: HOSTILE, rate: { in: HOSTILE, out: 2000 } },
    { model: "a-1", vendor: "Acme", rate: { image: HOSTILE } },
    { model: "c-1", vendor: "Acme", rate: HOSTILE },
  ];
  assert.deepEqual(C.menuRows(models).map((e) => e.model), ["b-1", "a-1", "c-1"]);
  assert.deepEqual(C.vendorList(models), ["?", "Acme"]);
  assert.equal(C.rateHint(models[0].rate), "0.00 / 2 CORVL / 1k");
  assert.equal(C.rateHint(models[1].rate), "");
  assert.equal(C.rateHint({ image: 7740 }), "7740 CORVL / image + text tokens");
  assert.equal(C.rateHint(models[2].rate), "");
  assert.equal(C.displayName(models[0]), "b-1");
  assert.equal(C.defaultModel(models).model, "b-1");
});
