import { test } from "node:test";
import assert from "node:assert/strict";
import { VENDOR_TERMS, termsFingerprint, acceptedFrom, withConsent, termsBodyHtml, vendorKey } from "./terms.js";

test("consent survives only while the fingerprint is the current one", () => {
  const g = termsFingerprint("google");
  assert.equal(g, VENDOR_TERMS.google.links.map((l) => l[1]).join("|"));
  assert.equal(termsFingerprint("acme"), "none");
  assert.deepEqual([...acceptedFrom(JSON.stringify({ google: g, groq: "old|links", acme: "none" }))].sort(), ["acme", "google"]);
  for (const raw of ["{", "[1]", "null", "3", undefined]) assert.equal(acceptedFrom(raw).size, 0, String(raw));
  const raw = withConsent(withConsent("not json", "google"), "acme");
  assert.deepEqual([...acceptedFrom(raw)].sort(), ["acme", "google"]);
  assert.equal(vendorKey({ vendor: "Google" }), "google");
  assert.equal(vendorKey({}), "");
});

test("terms sheet: escaped texts, links, unknown vendor, retention sentences", () => {
  const html = termsBodyHtml({ model: "<img onerror=x>", label: "G<b>", vendor: "Google", retentionDays: 0 });
  assert.ok(!html.includes("<img"));
  assert.ok(html.includes("G&lt;b&gt;"));
  assert.ok(html.includes("Google — Gemini API (Paid Services)"));
  assert.equal((html.match(/data-click="openLink"/g) || []).length, 5);
  assert.ok(html.includes("0 days (zero data retention)"));
  const unknown = termsBodyHtml({ model: "x", vendor: "Acme<script>" });
  assert.ok(unknown.includes("This provider publishes no formal terms page."));
  assert.ok(unknown.includes("Acme&lt;script&gt;"));
  assert.ok(!termsBodyHtml({ model: "x", vendor: "groq", retentionDays: "30" }).includes("keeps API inputs"));
  assert.ok(termsBodyHtml({ model: "x", vendor: "groq", retentionDays: 30 }).includes("<b>30 days</b>"));
  assert.ok(termsBodyHtml({ model: "x", trainsOnInput: true }).includes("trains on input"));
});
