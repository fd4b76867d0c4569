// Processes a test file starts (the sandbox, the driver and the program under it), each in a
// process group of its own. None of them keeps the file's process alive, and when that process
// ends, however it ends, every group still there is killed: a test that failed or timed out
// leaves nothing behind, and the runner can exit.
import { spawn } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";

const groups = new Set();

function killGroup(pid, signal = "SIGKILL") {
  try {
    process.kill(-pid, signal);
  } catch {
    // gone already
  }
}

function killAll() {
  for (const pid of groups) killGroup(pid);
  groups.clear();
}

process.on("exit", killAll);
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.on(signal, () => {
    killAll();
    process.exit(128 + (signal === "SIGINT" ? 2 : signal === "SIGTERM" ? 15 : 1));
  });
}

// spawn() in a new process group of its own.
export function spawnGroup(command, args, options = {}) {
  const proc = spawn(command, args, { ...options, detached: true });
  if (proc.pid === undefined) return proc;
  const pid = proc.pid;
  groups.add(pid);
  proc.unref();
  for (const stream of [proc.stdin, proc.stdout, proc.stderr]) stream?.unref?.();
  // Waits up to `graceMs` for the group to end by itself, then asks it to (SIGTERM), then makes it.
  // With `kill` the group is killed at once (SIGKILL), as a crash would end it.
  proc.endGroup = async ({ graceMs = 0, kill = false } = {}) => {
    const gone = async (ms) => {
      for (const end = Date.now() + ms; ; await sleep(50)) {
        if (!groupAlive(pid)) return true;
        if (Date.now() > end) return false;
      }
    };
    if (kill) killGroup(pid);
    if (!(await gone(graceMs))) {
      killGroup(pid, "SIGTERM");
      if (!(await gone(10000))) killGroup(pid);
    }
    groups.delete(pid);
  };
  return proc;
}

function groupAlive(pid) {
  try {
    process.kill(-pid, 0);
    return true;
  } catch (e) {
    return e.code === "EPERM";
  }
}

// Passes a child's error output on to the runner's and keeps its lines in `lines` (only the last
// `keep` of them, when given).
export function keepLines(stream, lines, keep = Infinity) {
  let partial = "";
  stream.on("data", (chunk) => {
    process.stderr.write(chunk);
    const parts = (partial + chunk.toString("utf8")).split("\n");
    partial = parts.pop();
    lines.push(...parts);
    if (lines.length > keep) lines.splice(0, lines.length - keep);
  });
}
