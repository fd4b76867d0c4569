// pdf.js from the page's own files, loaded once on first use.
let pdfjs = null;

const vendorUrl = (path) => new URL(`vendor/pdfjs/${path}`, location.href).href;

export async function ensurePdfjs() {
  if (!pdfjs) {
    pdfjs = import(vendorUrl("pdf.min.mjs")).then((mod) => {
      mod.GlobalWorkerOptions.workerSrc = vendorUrl("pdf.worker.min.mjs");
      return mod;
    });
    pdfjs.catch(() => (pdfjs = null));
  }
  return pdfjs;
}

// Opens a PDF from a copy of its bytes; the caller destroys the document.
export async function openPdf(bytes) {
  const lib = await ensurePdfjs();
  return lib.getDocument({ data: new Uint8Array(bytes), isEvalSupported: false, stopAtErrors: false }).promise;
}

// The page count a reader sees, every page looked up once.
export async function reopenPageCount(bytes) {
  const doc = await openPdf(bytes);
  try {
    for (let i = 1; i <= doc.numPages; i++) {
      await doc.getPage(i);
    }
    return doc.numPages;
  } finally {
    doc.destroy();
  }
}
