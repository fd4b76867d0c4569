// The start of the pictures' reader (reader.html), a page never shown: the desktop layer opens it
// in a web process of its own and ends that process when the window's page closes it. One
// Tesseract worker from the page's own files (the English LSTM model, nothing cached in web
// storage) reads the pictures the window's page sends over the broadcast channel, prepared here
// when the page asks; every message bears this reader's token, the fragment of its address.
import { READER_CHANNEL } from "../attachments/readerlink.js";
import { preparePicture, printedLines } from "../attachments/ocrprep.js";

const token = location.hash.slice(1);
const tesseractUrl = (file) => `${location.origin}/vendor/tesseract/${file}`;
const port = new BroadcastChannel(READER_CHANNEL);
const say = (m) => port.postMessage({ token, ...m });
const why = (e) => String((e && e.message) || e || "unknown error");

async function createWorker() {
  const Tesseract = await import(tesseractUrl("tesseract.esm.min.js"));
  const create = Tesseract.createWorker || Tesseract.default?.createWorker;
  return create("eng", 1, {
    workerPath: tesseractUrl("worker.min.js"),
    corePath: tesseractUrl("tesseract-core-simd-lstm.js"),
    langPath: `${location.origin}/vendor/tesseract`,
    gzip: false, // served unpacked: the worker starts sooner
    cacheMethod: "none",
    workerBlobURL: false,
  });
}

// A picture as the channel carries it (readerlink.js): a data URL, or bytes with their type.
const pictureOf = (image) => (typeof image === "string" ? image : new Blob([image.bytes], { type: image.type }));

const ready = createWorker();
ready.then(
  () => say({ kind: "ready" }),
  (e) => say({ kind: "failed", error: why(e) })
);

port.onmessage = async ({ data: m }) => {
  if (!m || m.token !== token || (m.kind !== "read" && m.kind !== "warm")) return;
  try {
    const picture = m.kind === "warm" ? printedLines() : pictureOf(m.image);
    const prepared = m.kind === "warm" || m.prepare ? preparePicture(picture) : picture;
    const worker = await ready;
    const { data } = await worker.recognize(await prepared);
    say({ kind: "text", id: m.id, text: (data && data.text) || "" });
  } catch (e) {
    say({ kind: "error", id: m.id, error: why(e) });
  }
};
