// PDF metadata removal with pdf-lib: the document information replaced by one holding only the
// standard fields, emptied, and the dates at the epoch (no key of the writer's own survives),
// every XMP stream dropped (the catalog's, the pages' and the images'), and nothing written that the
// document no longer reaches. Pure: the library and the re-opening reader are passed in.

const EPOCH = new Date(0);

// The objects a value refers to, directly or inside its arrays, dictionaries and stream dictionary.
function* refsIn(PDFLib, value) {
  const { PDFRef, PDFDict, PDFArray, PDFStream } = PDFLib;
  const stack = [value];
  while (stack.length > 0) {
    const v = stack.pop();
    if (v instanceof PDFRef) yield v;
    else if (v instanceof PDFStream) stack.push(v.dict);
    else if (v instanceof PDFDict) for (const [, item] of v.entries()) stack.push(item);
    else if (v instanceof PDFArray) for (const item of v.asArray()) stack.push(item);
  }
}

// Drops every "Metadata" entry of every dictionary and stream, then every object the trailer no
// longer reaches (an XMP packet cut loose, an earlier revision's information); pdf-lib writes
// out every object it holds, referenced or not.
function dropMetadataAndOrphans(PDFLib, context) {
  const { PDFName, PDFDict, PDFStream } = PDFLib;
  const META = PDFName.of("Metadata");
  for (const [, obj] of context.enumerateIndirectObjects()) {
    const dict = obj instanceof PDFStream ? obj.dict : obj instanceof PDFDict ? obj : null;
    if (dict && dict.has(META)) dict.delete(META);
  }
  const { Root, Info, Encrypt } = context.trailerInfo;
  const reached = new Set();
  const todo = [Root, Info, Encrypt].filter(Boolean).flatMap((v) => [...refsIn(PDFLib, v)]);
  while (todo.length > 0) {
    const ref = todo.pop();
    if (reached.has(ref.tag)) continue;
    reached.add(ref.tag);
    const obj = context.lookup(ref);
    if (obj !== undefined) for (const next of refsIn(PDFLib, obj)) todo.push(next);
  }
  for (const [ref] of context.enumerateIndirectObjects()) if (!reached.has(ref.tag)) context.delete(ref);
}

// The cleaned bytes; throws when the file does not parse or the result does not open again.
// `reopen(bytes)` opens a PDF the way a reader would (decrypting) and gives its page count.
export async function cleanPdf(PDFLib, bytes, reopen) {
  const { PDFDocument, PDFName } = PDFLib;
  const doc = await PDFDocument.load(bytes, { updateMetadata: false, ignoreEncryption: true });
  // The setters below then write into a fresh dictionary; the old one is dropped as unreached.
  delete doc.context.trailerInfo.Info;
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
  dropMetadataAndOrphans(PDFLib, doc.context);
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
