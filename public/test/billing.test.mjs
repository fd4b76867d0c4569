import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { integerFormatFor, formatTokens, billingNotes, billingDetail } from "../billing.js";

// Grouping as the page's default locale writes it (1,204 in English).
const n = (x) => new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 }).format(x);

describe("token line", () => {
  test("input sums plain, cached and audio tokens; thinking and cached only when non-zero", () => {
    const table = [
      [{ inputTokens: 612, outputTokens: 208, thoughtTokens: 96, cachedInputTokens: 400 }, `${n(1012)} in · 208 out · 96 thinking · 400 cached`],
      [{ outputTokens: 5 }, "0 in · 5 out"],
      [{}, "0 in · 0 out"],
      [{ inputTokens: 10, audioInputTokens: 5, outputTokens: 1, thoughtTokens: 0, cachedInputTokens: 0 }, "15 in · 1 out"],
      [{ inputTokens: 1, cachedInputTokens: 2 }, "3 in · 0 out · 2 cached"],
      [{ inputTokens: 1500000, outputTokens: 20000 }, `${n(1500000)} in · ${n(20000)} out`],
    ];
    for (const [usage, want] of table) assert.equal(formatTokens(usage), want, JSON.stringify(usage));
  });

  test("no usage gives the empty text; junk counts read as 0, never NaN or negative", () => {
    for (const usage of [undefined, null, 0, "", "usage"]) assert.equal(formatTokens(usage), "", String(usage));
    const junk = { inputTokens: "abc", cachedInputTokens: -40, audioInputTokens: NaN, outputTokens: Infinity, thoughtTokens: -3 };
    assert.equal(formatTokens(junk), "0 in · 0 out");
    assert.equal(formatTokens({ inputTokens: "7", outputTokens: 2.5, thoughtTokens: 0.4 }), "7 in · 3 out");
  });
});

describe("billing report texts", () => {
  test("caveats in order, in parentheses, or nothing", () => {
    const table = [
      [{ estimated: true, fallbackPrice: true }, "(estimated, unlisted model)"],
      [{ estimated: true }, "(estimated)"],
      [{ fallbackPrice: true, estimated: false }, "(unlisted model)"],
      [{ estimated: false, fallbackPrice: false, model: "m" }, ""],
      [{}, ""],
      [null, ""],
      [undefined, ""],
    ];
    for (const [report, want] of table) assert.equal(billingNotes(report), want, JSON.stringify(report));
  });

  test("tooltip: model, line break, price table version; never the server's cost", () => {
    const report = { model: "vendor/model-x", pricingVersion: "2026-11-02", costCorvl: 123, estimated: true };
    assert.equal(billingDetail(report), "vendor/model-x\npricing table 2026-11-02");
    assert.equal(billingDetail({ pricingVersion: 3 }), "\npricing table 3");
    assert.equal(billingDetail(null), "");
    assert.equal(billingDetail(undefined), "");
    // Plain text, not markup: the caller escapes it (escaping here would show entities twice).
    assert.equal(billingDetail({ model: "<b>m</b>", pricingVersion: '"1"' }), '<b>m</b>\npricing table "1"');
  });
});

describe("amounts", () => {
  test("grouped in the locale's way, and with English grouping where the locale writes none", () => {
    const table = [
      ["en-US", "500,000"],
      ["de-DE", "500.000"],
      // What a C.UTF-8 system gives the web view.
      ["en-US-u-va-posix", "500,000"],
    ];
    for (const [locale, want] of table) assert.equal(integerFormatFor(locale).format(500000), want, locale);
  });
});
