// The chip's texts, the choice among dropped files and the redacted name.
import { describe, test } from "node:test";
import assert from "node:assert/strict";

import { cancelNote, pickDropped, redactedName, sizeText } from "./files.js";
import { chipHtml } from "./chipview.js";

const file = (over = {}) => ({ name: "a.pdf", size: 2048, mimeType: "application/pdf", isImage: false, url: null, metaState: null, scan: null, ...over });
const textOf = (html) => html.replace(/<[^>]*>/g, "").replace(/&amp;/g, "&");

describe("attachment helpers", () => {
  test("size text: bytes under one KB, KB, then MB from 1048576 bytes", () => {
    for (const [n, want] of [[1048576, "1.0 MB"], [1048575, "1024 KB"], [0, "0 B"], [91, "91 B"], [1023, "1023 B"], [1024, "1 KB"], [1536, "2 KB"], [10 * 1048576 - 1, "10.0 MB"]]) {
      assert.equal(sizeText(n), want, String(n));
    }
  });

  test("the cancel note says how much of the file had already left", () => {
    for (const [left, total, want] of [
      [0, 4194305, "upload cancelled — nothing of the file had left the device"],
      [4194304, 4194305, "upload cancelled — 4.0 MB of 4.0 MB had already left for the relay"],
      [10485760, 10485760, "upload cancelled — the whole file (10.0 MB) had already left for the relay"],
      [91, 91, "upload cancelled — the whole file (91 B) had already left for the relay"],
      [undefined, undefined, "upload cancelled — nothing of the file had left the device"],
    ]) {
      assert.equal(cancelNote(left, total), want, `${left}/${total}`);
    }
  });

  test("a drop takes the first accepted file, else the first, else none", () => {
    const f = (name, type) => ({ name, type });
    assert.equal(pickDropped([f("text.bin", "application/octet-stream"), f("a.pdf", "application/pdf")]).name, "a.pdf");
    assert.equal(pickDropped([f("x.exe", "application/x-msdownload"), f("y.zip", "")]).name, "x.exe");
    assert.equal(pickDropped([f("n.txt", "TEXT/plain"), f("b.png", "image/png")]).name, "n.txt");
    assert.equal(pickDropped([]), null);
    assert.equal(pickDropped(undefined), null);
  });

  test("redacted names replace the last extension", () => {
    for (const [n, want] of [["scan.png", "scan-redacted.jpg"], ["a.b.pdf", "a.b-redacted.jpg"], ["README", "README-redacted.jpg"], ["", "file-redacted.jpg"], [null, "file-redacted.jpg"]]) {
      assert.equal(redactedName(n), want);
    }
  });
});

describe("chip markup", () => {
  test("check lines by state, in order, with the hint last", () => {
    const cases = [
      [{ state: "scanning" }, "🔍 scanning for private data…"],
      [{ state: "clean", redacted: false }, "🔍 no private data found ✓"],
      [{ state: "clean", redacted: true }, "🔍 no private data found · redacted ✓"],
      [{ state: "found", n: 3 }, "⚠ private data found (3) — review & redact ›"],
      [{ state: "off" }, "🔍 content scan off — enable in Settings"],
      [{ state: "timeout" }, "🔍 content scan timed out"],
      [{ state: "unavailable" }, "🔍 content scan unavailable"],
      [{ state: "unavailable", error: "scanned PDF — couldn’t read it (no text layer, OCR returned nothing)" },
        "🔍 content scan unavailable — scanned PDF — couldn’t read it (no text layer, OCR returned nothing)"],
    ];
    for (const [scan, line] of cases) {
      const html = chipHtml(file({ metaState: { ok: true, label: "PDF metadata removed" }, scan }), true);
      const t = textOf(html);
      assert.ok(t.includes(`🧹 PDF metadata removed${line}2 KB · add a note, then send`), t);
    }
    const why = chipHtml(file({ scan: { state: "unavailable", error: "<b>bad</b>" } }), true);
    assert.ok(why.includes("unavailable — &lt;b&gt;bad&lt;/b&gt;</div>"), why);
    const found = chipHtml(file({ scan: { state: "found", n: 3 } }), true);
    assert.match(found, /<button class="ckfound" type="button" data-click="reopenGuard">⚠ private data found \(3\) — review &amp; redact ›<\/button>/);
  });

  test("warning metadata, a model that reads no files, thumbnails and escaping", () => {
    const t = textOf(chipHtml(file({ metaState: { ok: false, label: "image metadata could NOT be removed" } }), false));
    assert.ok(t.includes("⚠ image metadata could NOT be removed"));
    assert.ok(t.includes("2 KB — this model can’t read files; pick one that can (e.g. Gemini) above"));
    assert.match(chipHtml(file(), true), /<div class="athumb tile">📄<\/div>/);
    assert.match(chipHtml(file({ isImage: true, url: "blob:x", mimeType: "image/png" }), true), /<img class="athumb" src="blob:x" alt="attachment">/);
    assert.match(chipHtml(file({ isImage: true, url: null, mimeType: "image/png" }), true), /🖼/);
    const evil = chipHtml(file({ name: "<img src=x onerror=alert(1)>.pdf", metaState: { ok: true, label: "<b>x</b>" }, url: '"><script>' }), true);
    assert.ok(!/<img src=x|<b>x<\/b>|<script>/.test(evil));
    assert.ok(textOf(chipHtml(file({ name: "" }), true)).startsWith("📄file"));
    assert.equal(chipHtml(null, true), "");
  });
});
