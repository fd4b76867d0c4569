// The content scans of an attachment: pictures by OCR, PDF files by their text layer (or pdf.js
// with OCR of pages without text), text files directly; the detectors run over every result.
// Native engines are asked first; the page's own readers come in through `env`:
//   backend: the core's ocr, pdfText, pdfOcr, pdfPages, smartAvailable, smartDetect
//   inApp(): whether the core is there
//   ocrPicture(file): the text Tesseract reads from the attachment's picture
//   ocrImage(canvas): the text Tesseract reads from a canvas, as it is
//   canvasB64(canvas): the canvas as base64 PNG
//   openPdf(bytes): a pdf.js document; renderPage(page, scale): a canvas of that page
//   log, warn: the console
import { scanText } from "../guard.js";
import { bytesToB64, mergeFindings, sniffKind } from "./rules.js";

export const GUARD_ENTITY_LABELS = Object.freeze(["person", "address", "tax number", "passport or id number", "date of birth"]);
export const GUARD_ENTITY_MAP = Object.freeze({
  person: { type: "name", label: "a person’s name" },
  address: { type: "address", label: "a postal address" },
  "tax number": { type: "taxid", label: "a tax number" },
  "passport or id number": { type: "idnum", label: "an ID or passport number" },
  "date of birth": { type: "dob", label: "a date of birth" },
});

export const SCANNED_PDF = "scanned PDF — couldn’t read it (no text layer, OCR returned nothing)";
const PDF_PAGE_CAP = 25;
const PDF_OCR_PAGES = 3;
const PAGE_TEXT_MIN = 24;
const PAGE_SCALE = 1.4;

const msg = (e) => (e && typeof e.message === "string" ? e.message : String(e));
const none = (engine, extra = {}) => ({ findings: [], chars: 0, ok: false, engine, ...extra });
const CANCELLED = () => none("cancelled");

export const entityFinding = (hit) =>
  GUARD_ENTITY_MAP[hit && hit.label] || { type: "pii", label: String(hit && hit.label) };

export function makeScanner(env) {
  const { backend } = env;
  const log = env.log || (() => {});
  const warn = env.warn || (() => {});
  let available;

  async function smartReady() {
    if (available === undefined) {
      try {
        available = (await backend.smartAvailable()) === true;
      } catch {
        available = false;
      }
    }
    return available;
  }

  // One list of findings per text, or null when the semantic layer is off or fails.
  async function smartScanBatch(texts) {
    if (!texts || !texts.length || !(await smartReady())) return null;
    try {
      const answer = await backend.smartDetect(texts, GUARD_ENTITY_LABELS);
      if (!Array.isArray(answer)) throw new Error("not a list");
      return texts.map((_, i) => (Array.isArray(answer[i]) ? answer[i] : []).map(entityFinding));
    } catch (e) {
      log("[guard] semantic layer unavailable:", msg(e));
      return null;
    }
  }

  // Findings of one whole text, with the semantic entities; `smart` tells whether they joined.
  async function textFindings(text, opts) {
    const smart = await smartScanBatch([text]);
    return { findings: mergeFindings(scanText(text, opts), smart ? smart[0] : []), smart: !!smart };
  }

  async function scanImageForSensitive(file) {
    if (env.inApp()) {
      try {
        const lines = await backend.ocr(bytesToB64(file.bytes));
        if (Array.isArray(lines)) {
          const texts = lines.map((l) => (l && typeof l.text === "string" ? l.text : ""));
          const smart = await smartScanBatch(texts);
          let findings = [];
          const boxes = [];
          let chars = 0;
          texts.forEach((text, i) => {
            chars += text.length;
            const hits = mergeFindings(scanText(text, { ocr: true }), smart ? smart[i] : []);
            findings = mergeFindings(findings, hits);
            if (hits.length) boxes.push({ x: lines[i].x, y: lines[i].y, w: lines[i].w, h: lines[i].h });
          });
          log("[guard] native OCR:", lines.length, "lines,", boxes.length, "flagged");
          return { findings, chars, ok: true, engine: smart ? "native+smart" : "native", boxes };
        }
      } catch (e) {
        log("[guard] native OCR unavailable → WASM:", msg(e));
      }
    }
    try {
      const text = (await env.ocrPicture(file)) || "";
      log("[guard] WASM OCR read", text.length, "chars");
      return { findings: scanText(text, { ocr: true }), chars: text.length, ok: true, engine: "tesseract", boxes: [] };
    } catch (e) {
      warn("[guard] OCR unavailable:", e);
      return none("none", { error: msg(e) });
    }
  }

  async function ocrCanvas(canvas) {
    if (env.inApp()) {
      try {
        const answer = await backend.ocr(env.canvasB64(canvas));
        if (typeof answer === "string") return answer;
      } catch {
        /* Tesseract below */
      }
    }
    // A failed read is no empty page: it ends the scan as unavailable.
    return (await env.ocrImage(canvas)) || "";
  }

  async function pdfFlaggedPage(file, stop) {
    let pages;
    try {
      pages = await backend.pdfPages(bytesToB64(file.bytes));
    } catch (e) {
      log("[guard] pdf_pages unavailable:", msg(e));
      return null;
    }
    if (stop() || !Array.isArray(pages)) return null;
    for (let p = 0; p < pages.length; p++) {
      const page = pages[p] || {};
      const boxes = Array.isArray(page.boxes) ? page.boxes : [];
      const texts = boxes.map((b) => (b && typeof b.text === "string" ? b.text : ""));
      const smart = await smartScanBatch(texts);
      const flagged = [];
      let findings = [];
      texts.forEach((text, i) => {
        const hits = mergeFindings(scanText(text, { ocr: true }), smart ? smart[i] : []);
        if (!hits.length) return;
        flagged.push(boxes[i]);
        findings = mergeFindings(findings, hits);
      });
      if (flagged.length) {
        return { png: `data:image/png;base64,${page.png}`, boxes: flagged, findings, index: p + 1, total: pages.length };
      }
    }
    return null;
  }

  // The native readers: a result, or null to go on with pdf.js.
  async function nativePdf(file, stop) {
    const b64 = bytesToB64(file.bytes);
    let text;
    try {
      text = await backend.pdfText(b64);
    } catch (e) {
      log("[guard] native PDF extract unavailable → pdf.js:", msg(e));
      return null;
    }
    if (stop()) return CANCELLED();
    if (typeof text !== "string") return null;
    if (text.trim().length >= 8) {
      log("[guard] native PDF text:", text.length);
      const { findings, smart } = await textFindings(text, {});
      const page = findings.length ? await pdfFlaggedPage(file, stop) : null;
      return { findings, chars: text.length, ok: true, engine: smart ? "pdf-native+smart" : "pdf-native", page };
    }
    try {
      const ocred = await backend.pdfOcr(b64);
      if (stop()) return CANCELLED();
      if (typeof ocred === "string" && ocred.trim().length >= 2) {
        log("[guard] scanned-PDF render+OCR:", ocred.length);
        const { findings, smart } = await textFindings(ocred, { ocr: true });
        const page = findings.length ? await pdfFlaggedPage(file, stop) : null;
        return { findings, chars: ocred.length, ok: true, engine: smart ? "pdf-ocr+smart" : "pdf-ocr", page };
      }
    } catch (e) {
      log("[guard] pdf_ocr unavailable:", msg(e));
    }
    return none("scanned", { error: SCANNED_PDF });
  }

  async function scanPdfForSensitive(file, cancelled) {
    const stop = typeof cancelled === "function" ? cancelled : () => false;
    if (env.inApp()) {
      const native = await nativePdf(file, stop);
      if (native) return native;
    }
    let doc = null;
    try {
      doc = await env.openPdf(file.bytes.slice());
      if (stop()) return CANCELLED();
      let findings = [];
      let chars = 0;
      let ocred = 0;
      const last = Math.min(doc.numPages, PDF_PAGE_CAP);
      for (let n = 1; n <= last; n++) {
        if (stop()) return { findings, chars, ok: false, engine: "cancelled" };
        const page = await doc.getPage(n);
        const content = await page.getTextContent();
        const text = content.items.map((it) => it.str || "").join(" ");
        chars += text.length;
        findings = mergeFindings(findings, scanText(text));
        if (text.trim().length < PAGE_TEXT_MIN && ocred < PDF_OCR_PAGES) {
          const canvas = await env.renderPage(page, PAGE_SCALE);
          if (stop()) return { findings, chars, ok: false, engine: "cancelled" };
          ocred++;
          const read = await ocrCanvas(canvas);
          chars += read.length;
          findings = mergeFindings(findings, scanText(read, { ocr: true }));
        }
      }
      if (doc.numPages > PDF_PAGE_CAP) log("[guard] PDF scan capped at", PDF_PAGE_CAP, "of", doc.numPages, "pages");
      return { findings, chars, ok: true, engine: "pdf" };
    } catch (e) {
      warn("[guard] PDF scan failed:", e);
      return none("none", { error: msg(e) });
    } finally {
      if (doc) {
        try {
          doc.destroy();
        } catch {
          /* released already */
        }
      }
    }
  }

  async function scanTextFile(file) {
    try {
      const text = new TextDecoder("utf-8").decode(file.bytes);
      const { findings, smart } = await textFindings(text, {});
      return { findings, chars: text.length, ok: true, engine: smart ? "text+smart" : "text" };
    } catch {
      return none("none");
    }
  }

  async function scanFileForSensitive(file, cancelled) {
    try {
      switch (sniffKind(file.bytes, file.mimeType)) {
        case "image": return await scanImageForSensitive(file);
        case "pdf": return await scanPdfForSensitive(file, cancelled);
        case "text": return await scanTextFile(file);
        default: return { findings: [], chars: 0, ok: true, engine: "none" };
      }
    } catch (e) {
      return none("none", { error: msg(e) });
    }
  }

  return { scanFileForSensitive, scanImageForSensitive, scanPdfForSensitive, pdfFlaggedPage, ocrCanvas, smartReady, smartScanBatch };
}
