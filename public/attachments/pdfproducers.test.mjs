// Files of real producers (tests/e2e/fixtures/producers/make.sh), every document and camera
// field a word beginning "Zorbleck": cleaned with nothing of that word left anywhere a reader
// can decode it (attached files' insides too), and the same pages, text and pixels in a viewer;
// only the encrypted file with a picture is refused.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import * as PDFLib from "pdf-lib";

import { cleanPdf } from "./pdfmeta.js";
import * as F from "./pdfmeta.fixtures.mjs";
import * as C from "./pdfcoding.fixtures.mjs";
import { pdfText } from "../../tests/e2e/pdf-traces.mjs";

const produced = (name) => new Uint8Array(readFileSync(new URL(`../../tests/e2e/fixtures/producers/${name}.pdf`, import.meta.url)));
const MARKER = "Zorbleck";
const FORMS = [MARKER.toLowerCase(), [...MARKER].map((c) => c.charCodeAt(0).toString(16).padStart(4, "0")).join("").toLowerCase(), [...MARKER.toLowerCase()].map((c) => `\0${c}`).join("")];

// Where the marker stands in a file: its bytes, deflated and otherwise coded streams, and the
// insides of its attached files as a viewer hands them out.
async function markerIn(bytes) {
  const texts = [pdfText(bytes), (await C.decodedText(bytes)).toLowerCase()];
  const doc = await C.openForViewing(bytes);
  const files = Object.values((await doc.getAttachments()) ?? {});
  await doc.destroy();
  for (const { content } of files) {
    const inner = Buffer.from(content);
    texts.push(inner.toString("latin1").toLowerCase(), ...C.zipEntries(inner).map((e) => e.toString("latin1").toLowerCase()));
    if (inner.includes("%PDF-")) texts.push(...(await markerIn(inner)));
  }
  return texts.filter((t) => FORMS.some((f) => t.includes(f)));
}

async function viewerReading(bytes) {
  const doc = await C.openForViewing(bytes);
  try {
    const { info, metadata } = await doc.getMetadata();
    const authors = [];
    for (let n = 1; n <= doc.numPages; n++) for (const a of await (await doc.getPage(n)).getAnnotations()) authors.push(a.titleObj ? a.titleObj.str : "");
    return { info, metadata, authors, files: Object.keys((await doc.getAttachments()) ?? {}) };
  } finally {
    await doc.destroy();
  }
}

const INFO = ["Title", "Author", "Subject", "Keywords", "Creator", "Producer"];

describe("files of real producers leave clean and unchanged to the eye", () => {
  const cases = [
    ["pdfTeX with PDF and photo figures (the figures' own information)", "pdftex-figures"],
    ["LuaTeX with the same figures", "luatex-figures"],
    ["LibreOffice with a comment exported (its author)", "lo-comments"],
    ["LibreOffice hybrid (its own document inside)", "lo-hybrid"],
    ["ReportLab's photo behind ASCII85", "reportlab-photo"],
    ["mutool's ASCII-hex rewrite of a photo", "mutool-ahx"],
    ["img2pdf of a JPEG 2000 with Exif, IPTC and XMP boxes", "img2pdf-jp2"],
    ["qpdf's attachment of a camera photo", "qpdf-att-jpeg"],
    ["qpdf's attachment of an OpenDocument text", "qpdf-att-odt"],
    ["RC4 encryption without a user password (the information a viewer decrypts)", "enc-rc4", { encrypted: true }],
    ["AES encryption without a user password", "enc-aes", { encrypted: true }],
  ];
  for (const [label, name, { encrypted } = {}] of cases) {
    test(label, async () => {
      const input = produced(name);
      const was = await viewerReading(input);
      assert.ok(INFO.some((k) => String(was.info[k] ?? "").startsWith(MARKER)), "the fixture names the marker");
      // An encrypted file's strings are read through the viewer alone.
      if (!encrypted) assert.notDeepEqual(await markerIn(input), [], "the fixture holds the marker");
      const out = await cleanPdf(PDFLib, input, F.reopen);
      assert.deepEqual(await markerIn(out), []);
      const now = await viewerReading(out);
      for (const key of INFO) assert.ok((now.info[key] ?? "") === "", `${key}: ${now.info[key]}`);
      assert.equal(now.metadata, null);
      assert.deepEqual(now.authors, was.authors.map(() => ""));
      assert.deepEqual(now.files, was.files);
      assert.deepEqual(await C.rendering(out), await C.rendering(input));
    });
  }

  test("an encrypted file with a photo stays refused: its pictures cannot be read", async () => {
    await assert.rejects(cleanPdf(PDFLib, produced("enc-photo"), F.reopen), /a picture in an encrypted file/);
  });

  test("the attached OpenDocument text still reads: its text and comment kept, its author gone", async () => {
    const out = await cleanPdf(PDFLib, produced("qpdf-att-odt"), F.reopen);
    const doc = await C.openForViewing(out);
    const [{ content }] = Object.values(await doc.getAttachments());
    await doc.destroy();
    const entries = C.zipEntries(Buffer.from(content)).map((e) => e.toString("utf8"));
    const body = entries.find((e) => e.includes("<office:document-content"));
    assert.match(body, /Letter text with a comment.*<office:annotation[^>]*><dc:creator><\/dc:creator><dc:date><\/dc:date><text:p>Please check this/);
    assert.ok(entries.some((e) => /<office:document-meta[^>]*><office:meta\/><\/office:document-meta>/.test(e)));
  });
});
