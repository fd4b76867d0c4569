// One content scan of the waiting attachment, raced against the time limit. Only the newest scan
// publishes: `scanGen` and the identity of `pendingFile` decide. Pure apart from what `io` gives:
//   state: the page state (scanGen, scanning, pendingFile); scan(file, cancelled): the scan;
//   render(): redraw the chip; sendButton(): update Send; opener(kind, file, result): the dialog.
import { SCAN_LIMIT_MS, scanState } from "./rules.js";

const NO_RESULT = (engine) => ({ findings: [], chars: 0, ok: false, engine });

export async function runScan(captured, io, limitMs = SCAN_LIMIT_MS) {
  const { state } = io;
  const gen = ++state.scanGen;
  const cancelled = () => state.scanGen !== gen || state.pendingFile !== captured;
  captured.scan = { state: "scanning" };
  io.render();
  state.scanning = true;
  io.sendButton();
  let timer;
  const limit = new Promise((resolve) => (timer = setTimeout(() => resolve(NO_RESULT("timeout")), limitMs)));
  let result;
  try {
    result = await Promise.race([io.scan(captured, cancelled), limit]);
  } catch {
    result = NO_RESULT("none");
  } finally {
    clearTimeout(timer);
  }
  if (!cancelled()) {
    captured.scan = scanState(result, (kind) => io.opener(kind, captured, result));
    io.render();
  }
  if (state.scanGen === gen) {
    state.scanning = false;
    io.sendButton();
  }
}
