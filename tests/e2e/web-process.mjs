// The engine's web processes under a driver, read from /proc: which are there, which ended while
// their program went on (a crash of the page, whether or not the program reloads it), and a kill
// of one as a crash would end it.
import { readFileSync } from "node:fs";

// pid, command name, state and start time of a process, or null once it is gone.
function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const close = text.lastIndexOf(")");
    const fields = text.slice(close + 2).split(" ");
    return { pid, comm: text.slice(text.indexOf("(") + 1, close), state: fields[0], ppid: Number(fields[1]), start: fields[19] };
  } catch {
    return null;
  }
}
const alive = (seen) => {
  const now = stat(seen.pid);
  return !!now && now.start === seen.start && now.state !== "Z";
};

function children(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").split(" ").filter(Boolean).map(Number);
  } catch {
    return [];
  }
}
function descendants(pid) {
  const out = [];
  for (let todo = children(pid); todo.length; ) {
    const next = todo.pop();
    out.push(next);
    todo.push(...children(next));
  }
  return out;
}

// Our module names the window's web process "corvl-page" at its first page (the pictures' reader
// is "corvl-reader"). A child the web process forks (a media helper before it runs its own
// program) bears the name too: the page's web process is the one whose parent is the program.
export const PAGE_PROCESS = "corvl-page";
export const READER_PROCESS = "corvl-reader";
const isPageProcess = (p, parent) => p?.comm === PAGE_PROCESS && !!parent && parent.comm !== PAGE_PROCESS && !parent.comm.startsWith("WebKit");

// Every web process seen under the driver since the start, each with its program (its parent).
export class WebProcessWatch {
  constructor(driverPid, log) {
    this.driverPid = driverPid;
    this.log = log;
    this.seen = new Map();
    this.killed = new Set();
    this.scannedAt = 0;
    this.ended = null;
    this.scan();
  }
  // Takes in web processes started since the last look (a page the program loaded again).
  scan() {
    this.scannedAt = Date.now();
    for (const p of descendants(this.driverPid).map(stat)) {
      if (!p || p.state === "Z" || this.seen.has(p.pid) || this.killed.has(`${p.pid}:${p.start}`)) continue;
      const program = stat(p.ppid);
      if (isPageProcess(p, program)) this.seen.set(p.pid, { ...p, program });
    }
  }
  // What ended: a web process gone while its program still runs, once seen; null while none did.
  // `scanMs` bounds how often the process tree is read again.
  end({ scanMs = 1000 } = {}) {
    if (this.ended) return this.ended;
    if (Date.now() - this.scannedAt >= scanMs) this.scan();
    for (const p of this.seen.values()) {
      if (alive(p) || !p.program || !alive(p.program)) continue;
      const said = this.log.filter((line) => /fatal|crash|web process/i.test(line)).slice(-5);
      this.ended = `the page's web process (pid ${p.pid}) ended while the program (pid ${p.program.pid}) went on` +
        (said.length ? `; its last words: ${said.join(" | ")}` : "");
      return this.ended;
    }
    return null;
  }
  // Ends the live web processes at once (SIGKILL), as a crash would; with `reported` false the
  // end is the test's own and is not reported. Gives their pids.
  kill({ reported = false } = {}) {
    this.scan();
    const killed = [];
    for (const p of this.seen.values()) {
      if (!alive(p)) continue;
      process.kill(p.pid, "SIGKILL");
      if (!reported) {
        this.seen.delete(p.pid);
        this.killed.add(`${p.pid}:${p.start}`);
      }
      killed.push(p.pid);
    }
    return killed;
  }
}
