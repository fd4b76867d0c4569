// The page's one connection to the core: one method per command, plus the chat pseudo-stream.
// The bridge is looked up afresh at every call; nothing is cached between calls.

const NO_BRIDGE = "the native bridge is not available";
const CREDIT_REFUSED = "this build uses real payments — pick an amount to raise an invoice";
const SLICE_GAP_MS = 12;

function root() {
  return typeof window === "undefined" ? undefined : window;
}

// The invoke function of the desktop layer, or null.
export function findInvoke() {
  const w = root();
  if (!w) return null;
  const shell = w.__shell;
  if (shell && shell.core && typeof shell.core.invoke === "function") {
    return (cmd, args) => shell.core.invoke(cmd, args);
  }
  if (shell && typeof shell.invoke === "function") return (cmd, args) => shell.invoke(cmd, args);
  const internals = w.__shellInternals;
  if (internals && typeof internals.invoke === "function") {
    return (cmd, args) => internals.invoke(cmd, args);
  }
  return null;
}

function findListen() {
  const w = root();
  const ev = w && w.__shell && w.__shell.event;
  return ev && typeof ev.listen === "function" ? (name, cb) => ev.listen(name, cb) : null;
}

// Moves the window with the pointer (the title bar's drag region).
export function startWindowDrag() {
  const w = root();
  const win = w && w.__shell && w.__shell.window;
  if (!win || typeof win.startDragging !== "function") return;
  try {
    const r = win.startDragging();
    if (r && typeof r.catch === "function") r.catch(() => {});
  } catch {
    /* the window just stays where it is */
  }
}

// While `on`, a close of the window waits for the page: it gets the "window-closing" event and
// closes the window with `closeWindow` (the desktop layer closes it anyway after a few seconds).
// When conversations are still unsaved then, the desktop layer asks before the window goes.
function windowCall(name, ...args) {
  const w = root();
  const win = w && w.__shell && w.__shell.window;
  if (!win || typeof win[name] !== "function") return Promise.resolve(null);
  return Promise.resolve(win[name](...args)).catch(() => null);
}
// `unsaved`: what is still not stored, [{title, why}], which the desktop layer names to the user
// before the window goes.
const unsavedArg = (list) =>
  (Array.isArray(list) ? list : []).map((u) => ({ title: String(u?.title ?? ""), why: String(u?.why ?? "") }));
export const holdWindowClose = (on, unsaved) => windowCall("holdClose", on === true, unsavedArg(unsaved));
export const closeWindow = (unsaved) => windowCall("closeNow", unsavedArg(unsaved));
function onWindowClosing(callback) {
  const listen = findListen();
  if (!listen) return Promise.resolve(null);
  return listen("window-closing", () => callback());
}

// The pictures' reader, a page of ours in a web process of its own, opened and closed by a token
// of the page's; `onReaderEnded(cb)` hears the token of one whose web process ended.
function readerCall(name, token) {
  const win = root()?.__shell?.window;
  if (!win || typeof win[name] !== "function") return Promise.reject(new Error(NO_BRIDGE));
  return Promise.resolve(win[name](token));
}
export const openReader = (token) => readerCall("openReader", token);
export const closeReader = (token) => readerCall("closeReader", token).catch(() => null);
export function onReaderEnded(callback) {
  const listen = findListen();
  if (!listen) return Promise.resolve(null);
  return listen("reader-ended", (payload) => callback(payload && payload.token));
}

export function isNative() {
  return findInvoke() !== null;
}
export function isIOSNative() {
  return false;
}

// Argument conversions.
export const bool = (x) => !!x;
export const numberOrNull = (x) => (typeof x === "number" ? x : null);
export const textOrNull = (x) => (typeof x === "string" ? x : null);
export function whole(x) {
  const n = Math.round(Number(x) || 0);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

function call(cmd, args) {
  const invoke = findInvoke();
  if (!invoke) return Promise.reject(NO_BRIDGE);
  try {
    return args === undefined ? invoke(cmd) : invoke(cmd, args);
  } catch (e) {
    return Promise.reject(e);
  }
}

// The ten chat keys, in the order the core reads them.
export function chatArgs(body) {
  const b = body || {};
  return {
    model: b.model,
    messages: b.messages,
    maxTokens: b.maxTokens,
    free: bool(b.free),
    live: bool(b.live),
    thinkingBudget: numberOrNull(b.thinkingBudget),
    bigReply: bool(b.bigReply),
    retry: bool(b.retry),
    imageSize: textOrNull(b.imageSize),
    turn: textOrNull(b.turn),
  };
}

// The parts in which a finished answer is fed to the view: at most 40, at least 24 units each.
export function textSlices(text) {
  const n = text.length;
  const step = Math.max(24, Math.ceil(n / 40));
  const parts = [];
  for (let i = 0; i < n; i += step) parts.push(text.slice(i, i + step));
  return parts;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const errorText = (e) => (e && typeof e.message === "string" ? e.message : String(e));

async function unlistenAll(list) {
  for (const off of list) {
    try {
      await off();
    } catch {
      /* ignored */
    }
  }
}

const CHAT_PHASES = [
  ["chat-sent", "sent", false],
  ["chat-redeeming", "redeeming", false],
  ["image-progress", "image", true],
  ["chat-route", "route", false],
];

async function chat(body, handlers) {
  const { onDelta, onDone, onError, onPhase } = handlers || {};
  const offs = [];
  try {
    const listen = findListen();
    if (onPhase && listen) {
      for (const [event, phase, withPayload] of CHAT_PHASES) {
        offs.push(await listen(event, (p) => (withPayload ? onPhase(phase, p) : onPhase(phase))));
      }
    }
    const reply = await call("chat", chatArgs(body));
    if (onPhase) onPhase("receiving");
    const text = reply && typeof reply.text === "string" ? reply.text : "";
    for (const part of textSlices(text)) {
      onDelta(part);
      await sleep(SLICE_GAP_MS);
    }
    onDone(reply == null ? {} : reply);
  } catch (e) {
    try {
      if (onError) onError(errorText(e));
    } catch {
      /* a throwing error handler must not leave subscriptions behind */
    }
  } finally {
    await unlistenAll(offs);
  }
}

// `onProgress` gets the bytes the server holds, `onLeft` the chunks that have left the client.
async function uploadPipeline(uploadId, chunks, onProgress, onLeft) {
  const offs = [];
  try {
    const listen = findListen();
    for (const [name, fn] of [["upload-progress", onProgress], ["upload-left", onLeft]]) {
      if (!fn || !listen) continue;
      offs.push(
        await listen(name, (p) => {
          try {
            fn(p);
          } catch {
            /* discarded; later events still arrive */
          }
        })
      );
    }
    return await call("upload_pipeline", { uploadId, chunks });
  } finally {
    await unlistenAll(offs);
  }
}

function onMixnetPhase(callback) {
  const listen = findListen();
  if (!listen) return Promise.resolve(() => {});
  return listen("mixnet-phase", (p) => {
    try {
      callback(p);
    } catch {
      /* discarded */
    }
  });
}

// The desktop layer's report of each download ({ok, name, suggested[, error]}); null when the
// page has no event channel.
function onDownloadDone(callback) {
  const listen = findListen();
  if (!listen) return Promise.resolve(null);
  return listen("download-done", (p) => {
    try {
      callback(p);
    } catch {
      /* discarded */
    }
  });
}

export const Backend = {
  state: () => call("state"),
  localState: () => call("local_state"),
  setServer: (address) => call("set_server", { address }),
  accountNew: (force) => call("account_new", { force: bool(force) }),
  accountReveal: () => call("account_reveal"),
  accountRestore: (mnemonic, force) => call("account_restore", { mnemonic, force: bool(force) }),
  accountDelete: (force) => call("account_delete", { force: bool(force) }),
  accountMigrateQr: () => call("account_migrate_qr"),
  pickImage: (source) => call("pick_image", { source }),
  credit: () => Promise.reject(new Error(CREDIT_REFUSED)),
  invoice: (usd, method, testnet) => call("invoice", { usd, method, testnet: bool(testnet) }),
  invoiceStatus: (id) => call("invoice_status", { id }),
  invoiceCancel: (id) => call("invoice_cancel", { id }),
  ocr: (image) => call("ocr_scan", { image }),
  pdfText: (image) => call("pdf_text", { image }),
  pdfOcr: (image) => call("pdf_ocr", { image }),
  pdfPages: (image) => call("pdf_pages", { image }),
  smartAvailable: () => call("smart_available"),
  smartDetect: (texts, labels) => call("smart_detect", { texts, labels }),
  collect: () => call("collect"),
  redeem: () => call("redeem"),
  mixnetRoute: () => call("mixnet_route"),
  mixnetPing: () => call("mixnet_ping"),
  // With a turn's id, that turn is cancelled for good: a request it has not sent yet is not sent.
  cancelChat: (turn) => (turn ? call("cancel_chat", { turn }) : call("cancel_chat")),
  // The page has the answer of this turn: its kept request may go.
  chatReceived: (turn) => call("chat_received", { turn: String(turn) }),
  appResumed: (hiddenMs, force) => call("app_resumed", { hiddenMs: whole(hiddenMs), force: bool(force) }),
  // The server check again over the live route: no rebuild, no waiting request ended.
  recheckServer: () => call("app_resumed", { hiddenMs: 0, force: false, server: true }),
  onMixnetPhase,
  onDownloadDone,
  onWindowClosing,
  holdWindowClose,
  closeWindow,
  listEntryGateways: () => call("list_entry_gateways"),
  setEntryGateway: (id) => call("set_entry_gateway", { id }),
  setMixnetPerf: (coverMs, mixMs, sendMs, continuous) =>
    call("set_mixnet_perf", { coverMs, mixMs, sendMs, continuous }),
  openExternal: (url) => call("open_external", { url }),
  vaultList: () => call("vault_list"),
  vaultLoad: (id) => call("vault_load", { id }),
  vaultSave: (session, updated) => call("vault_save", { session, updated: numberOrNull(updated) }),
  vaultRemove: (id) => call("vault_remove", { id }),
  vaultUnsaved: () => call("vault_unsaved"),
  vaultPurgeWebdata: () => call("vault_purge_webdata"),
  pendingLoad: () => call("pending_load"),
  pendingSave: (list) => call("pending_save", { list }),
  saveImage: (data, filename) => call("save_image", { data, filename }),
  shareText: (filename, text) => call("share_text", { filename, text }),
  uploadBegin: (mimeType, totalBytes) => call("upload_begin", { mimeType, totalBytes }),
  uploadChunk: (uploadId, seq, data) => call("upload_chunk", { uploadId, seq, data }),
  uploadPipeline,
  chat,
};
