// A process tree and its memory as /proc tells it: what the system gives the program, seen from
// outside the page.
import { readFileSync, readdirSync } from "node:fs";

const read = (path) => {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return ""; // ended meanwhile
  }
};
const tasks = (pid) => {
  try {
    return readdirSync(`/proc/${pid}/task`);
  } catch {
    return [];
  }
};
const kb = (text, key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, "m").exec(text)?.[1] ?? 0);

// The process and all its descendants: [{ pid, name }].
export function processTree(root) {
  const out = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    const name = read(`/proc/${pid}/comm`).trim();
    if (!name) continue;
    out.push({ pid, name });
    // A child may have been started by any thread of the process.
    for (const task of tasks(pid)) {
      for (const child of read(`/proc/${pid}/task/${task}/children`).split(/\s+/).filter(Boolean)) queue.push(Number(child));
    }
  }
  return out;
}

// kB of resident (VmRSS) and proportional (Pss) memory of one process.
export function memoryOf(pid) {
  return { rssKb: kb(read(`/proc/${pid}/status`), "VmRSS"), pssKb: kb(read(`/proc/${pid}/smaps_rollup`), "Pss") };
}

// The memory of the whole tree, summed.
export function treeMemory(root) {
  const tree = processTree(root);
  const sum = { rssKb: 0, pssKb: 0, processes: tree.length };
  for (const { pid } of tree) {
    const m = memoryOf(pid);
    sum.rssKb += m.rssKb;
    sum.pssKb += m.pssKb;
  }
  return sum;
}
