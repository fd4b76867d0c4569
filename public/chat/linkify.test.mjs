import { test } from "node:test";
import assert from "node:assert/strict";
import { esc } from "../helpers.js";
import { linkify, imgSrc, imgExt } from "./linkify.js";

test("links in escaped text", () => {
  const cases = [
    ["see (https://a.example/x).", `see (<a class="alink" href="https://a.example/x" data-click="openLink" data-click-pass="href" data-prevent>https://a.example/x</a>).`],
    ["javascript:alert(1)", "javascript:alert(1)"],
    ["ftp://x.example", "ftp://x.example"],
    ["HTTPS://x.example", "HTTPS://x.example"],
    ["http://", "http://"],
  ];
  for (const [raw, html] of cases) assert.equal(linkify(esc(raw)), html, raw);
  const amp = linkify(esc("https://a.example/?a=1&b=2<x"));
  assert.ok(amp.includes(`href="https://a.example/?a=1&amp;b=2"`));
  assert.ok(amp.endsWith("&lt;x"));
  const quote = linkify(esc(`"https://a.example/"onmouseover=x`));
  assert.ok(!/href="[^"]*"[^ >]/.test(quote));
});

test("entities of the escaped text count as their characters", () => {
  const link = (href, shown) => `<a class="alink" href="${href}" data-click="openLink" data-click-pass="href" data-prevent>${shown}</a>`;
  const cases = [
    ["<https://example.org/a>", `&lt;${link("https://example.org/a", "https://example.org/a")}&gt;`],
    ["see https://example.org/a>b", `see ${link("https://example.org/a", "https://example.org/a")}&gt;b`],
    ["https://example.org/?q=1&", link("https://example.org/?q=1&amp;", "https://example.org/?q=1&amp;")],
    ["(https://example.org/?q=1&).", `(${link("https://example.org/?q=1&amp;", "https://example.org/?q=1&amp;")}).`],
    ["'https://example.org/x'", `&#39;${link("https://example.org/x", "https://example.org/x")}&#39;`],
  ];
  for (const [raw, html] of cases) assert.equal(linkify(esc(raw).replace(/'/g, "&#39;")), html, raw);
});

test("picture sources only from base64 data of allowed types", () => {
  assert.equal(imgSrc({ mimeType: "image/png", data: "iVBOR+/=" }), "data:image/png;base64,iVBOR+/=");
  assert.equal(imgSrc({ mimeType: "image/svg+xml", data: "AAAA" }), "data:image/jpeg;base64,AAAA");
  assert.equal(imgExt({ mimeType: "image/svg+xml" }), "jpg");
  assert.equal(imgExt({ mimeType: "image/webp" }), "webp");
  for (const data of [`AA"onerror="x`, "AA<b>", 42, null]) assert.equal(imgSrc({ mimeType: "image/png", data }), "data:image/png;base64,", String(data));
});
