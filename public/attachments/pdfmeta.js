// PDF metadata removal with pdf-lib: the document information emptied, its dates set to the epoch,
// the catalog's XMP stream dropped. Pure: the library and the re-opening reader are passed in.

const EPOCH = new Date(0);

// The cleaned bytes; throws when the file does not parse or the result does not open again.
// `reopen(bytes)` opens a PDF the way a reader would (decrypting) and gives its page count.
export async function cleanPdf(PDFLib, bytes, reopen) {
  const { PDFDocument, PDFName } = PDFLib;
  const doc = await PDFDocument.load(bytes, { updateMetadata: false, ignoreEncryption: true });
  const steps = [
    () => doc.setTitle(""),
    () => doc.setAuthor(""),
    () => doc.setSubject(""),
    () => doc.setProducer(""),
    () => doc.setCreator(""),
    () => doc.setKeywords([]),
    () => doc.setCreationDate(EPOCH),
    () => doc.setModificationDate(EPOCH),
    () => doc.catalog.delete(PDFName.of("Metadata")),
  ];
  for (const step of steps) {
    try {
      step();
    } catch {
      /* one field failing leaves the others to clear */
    }
  }
  const pages = doc.getPageCount();
  // Object streams would carry an encrypted file's strings unencrypted inside encrypted streams.
  const out = await doc.save({ useObjectStreams: !doc.isEncrypted, addDefaultPage: false });
  if (reopen) {
    let opened;
    try {
      opened = await reopen(out.slice());
    } catch (e) {
      throw new Error(`cleaned PDF does not open: ${e && e.message ? e.message : e}`);
    }
    if (opened !== pages) throw new Error(`cleaned PDF does not open: ${opened} of ${pages} pages`);
  }
  return out;
}
