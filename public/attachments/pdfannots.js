// Comments and other annotations of a PDF, and the fields of theirs that tell of a person: the
// author (T) and the dates. A form field's widget is left alone: its T is the field's name.
export const PERSONAL_KEYS = ["T", "M", "CreationDate"];

// Every annotation dictionary but a form field's widget.
export function* annotations(PDFLib, context) {
  const { PDFName, PDFDict, PDFArray } = PDFLib;
  const seen = new Set();
  const take = (dict) => {
    if (!(dict instanceof PDFDict) || seen.has(dict)) return false;
    seen.add(dict);
    return dict.get(PDFName.of("Subtype")) !== PDFName.of("Widget") && !dict.has(PDFName.of("FT"));
  };
  for (const [, obj] of context.enumerateIndirectObjects()) {
    if (!(obj instanceof PDFDict)) continue;
    if (obj.get(PDFName.of("Type")) === PDFName.of("Annot") && take(obj)) yield obj;
    const list = obj.lookup(PDFName.of("Annots"));
    if (!(list instanceof PDFArray)) continue;
    for (const item of list.asArray()) {
      const dict = context.lookup(item);
      if (take(dict)) yield dict;
    }
  }
}
