// A small fuzzer for the page's readers of outside input.
//   node public/fuzz/run.mjs [--seconds N] [--seed N] [--out DIR] [target ...]
//   node public/fuzz/run.mjs --replay FILE target
// Runs each target's seed corpus (public/fuzz/corpus/<target>/, and the seeds a target builds),
// then mutated inputs, for N
// seconds in all (default 10), split between the targets. Now and then a slice of the input is
// repeated to about 64 kB and the reader is timed: a reader of outside input stays linear.
// A broken property or a slow reader is printed, saved under DIR (default: a temporary
// folder) and ends the run with exit code 1.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { performance } from "node:perf_hooks";
import { fileURLToPath } from "node:url";
import { TARGETS } from "./targets.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const BLOWN_UP = 64 * 1024;
const SLOW_MS = 1000; // a linear reader takes a few milliseconds for 64 kB
const MAX_INPUT = 4096;

function parseArgs(argv) {
  const opts = { seconds: 10, seed: Date.now() % 2147483647, out: path.join(os.tmpdir(), "page-fuzz-findings"), targets: [] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === "--seconds") opts.seconds = Number(argv[++i]);
    else if (a === "--seed") opts.seed = Number(argv[++i]);
    else if (a === "--out") opts.out = argv[++i];
    else if (a === "--replay") opts.replay = argv[++i];
    else if (a.startsWith("--")) throw new Error(`unknown option ${a}`);
    else opts.targets.push(a);
  }
  for (const t of opts.targets) if (!TARGETS[t]) throw new Error(`unknown target ${t} (known: ${Object.keys(TARGETS).join(", ")})`);
  if (!(opts.seconds > 0) || !Number.isFinite(opts.seed)) throw new Error("--seconds and --seed take numbers");
  if (!opts.targets.length) opts.targets = Object.keys(TARGETS);
  return opts;
}

function random(seed) {
  let s = seed | 0;
  const next = () => {
    s = (s + 0x6d2b79f5) | 0;
    let t = Math.imul(s ^ (s >>> 15), 1 | s);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return (n) => Math.floor(next() * n);
}

// A binary target's inputs are bytes, one character each.
const encoding = (target) => (TARGETS[target].binary ? "latin1" : "utf8");

async function corpus(target) {
  const dir = path.join(HERE, "corpus", target);
  const files = fs.existsSync(dir) ? fs.readdirSync(dir).sort().map((f) => fs.readFileSync(path.join(dir, f), encoding(target))) : [];
  const built = TARGETS[target].seeds ? await TARGETS[target].seeds() : [];
  const all = [...files, ...built];
  return all.length > 0 ? all : [""];
}

// One random change: insert a token or a random character, delete, duplicate or swap a
// range, change letter case, or splice in a piece of another input.
function mutate(input, pool, tokens, rnd) {
  const at = rnd(input.length + 1);
  const len = 1 + rnd(Math.min(32, Math.max(1, input.length - at)));
  switch (rnd(8)) {
    case 0:
    case 1:
      return input.slice(0, at) + tokens[rnd(tokens.length)] + input.slice(at);
    case 2:
      return input.slice(0, at) + String.fromCharCode(rnd(4) ? rnd(128) : rnd(0x10000)) + input.slice(at);
    case 3:
      return input.slice(0, at) + input.slice(at + len);
    case 4: {
      const piece = input.slice(at, at + len);
      return input.slice(0, at) + piece.repeat(2 + rnd(8)) + input.slice(at + len);
    }
    case 5: {
      const piece = input.slice(at, at + len);
      return rnd(2) ? input.slice(0, at) + piece.toUpperCase() + input.slice(at + len) : input.slice(0, at) + piece.toLowerCase() + input.slice(at + len);
    }
    case 6: {
      const other = pool[rnd(pool.length)];
      const from = rnd(other.length + 1);
      return input.slice(0, at) + other.slice(from, from + 1 + rnd(64)) + input.slice(at);
    }
    default: {
      const b = rnd(input.length + 1);
      return input.slice(0, Math.min(at, b)) + input.slice(Math.max(at, b)) + input.slice(Math.min(at, b), Math.max(at, b));
    }
  }
}

// The input with a run of about 64 kB put in: one of its own slices, a token, or a token
// between two others, repeated.
function blowUp(input, tokens, rnd) {
  const at = rnd(input.length + 1);
  const token = () => tokens[rnd(tokens.length)];
  const kind = rnd(3);
  const piece = (kind === 0 && input.slice(at, at + 1 + rnd(16))) || token();
  const run = piece.repeat(Math.ceil(BLOWN_UP / piece.length));
  if (kind === 0) return input.slice(0, at) + run + input.slice(at + piece.length);
  return input.slice(0, at) + (kind === 2 ? token() + run + token() : run) + input.slice(at);
}

function timed(run, input) {
  const t0 = performance.now();
  run(input);
  return performance.now() - t0;
}

function report(opts, target, input, problem) {
  fs.mkdirSync(opts.out, { recursive: true });
  const file = path.join(opts.out, `${target}-${Date.now()}.txt`);
  fs.writeFileSync(file, input, encoding(target));
  const shown = input.length > 300 ? `${JSON.stringify(input.slice(0, 300))}… (${input.length} characters)` : JSON.stringify(input);
  console.error(`FAIL ${target}: ${problem}\n  input ${shown}\n  saved ${file}\n  replay: node public/fuzz/run.mjs --replay ${file} ${target}`);
}

// Checks one input: its properties, and when blown up, its time (timed twice before it counts).
async function tryInput(opts, name, input, blown) {
  const target = TARGETS[name];
  try {
    await target.check(input);
  } catch (e) {
    report(opts, name, input, e.message);
    return false;
  }
  if (blown !== undefined) {
    let ms;
    try {
      ms = timed(target.run, blown);
      if (ms > SLOW_MS) ms = Math.min(ms, timed(target.run, blown));
    } catch (e) {
      report(opts, name, blown, e.message);
      return false;
    }
    if (ms > SLOW_MS) {
      report(opts, name, blown, `${ms.toFixed(0)} ms for ${blown.length} characters`);
      return false;
    }
  }
  return true;
}

async function fuzz(opts, name, deadline, rnd) {
  const { tokens } = TARGETS[name];
  const pool = await corpus(name);
  let runs = 0;
  let timings = 0;
  for (const input of pool) {
    runs++;
    timings++;
    if (!(await tryInput(opts, name, input, blowUp(input, tokens, rnd)))) return false;
  }
  let lastTiming = performance.now();
  while (performance.now() < deadline) {
    let input = pool[rnd(pool.length)];
    for (let k = 1 + rnd(4); k > 0; k--) input = mutate(input, pool, tokens, rnd);
    if (input.length > MAX_INPUT) input = input.slice(0, MAX_INPUT);
    // About a tenth of the time goes to timing blown-up inputs.
    const time = performance.now() - lastTiming > 50;
    if (time) {
      lastTiming = performance.now();
      timings++;
    }
    runs++;
    if (!(await tryInput(opts, name, input, time ? blowUp(input, tokens, rnd) : undefined))) return false;
    if (pool.length < 2000 || rnd(4) === 0) pool[pool.length < 2000 ? pool.length : rnd(pool.length)] = input;
  }
  console.log(`${name}: ${runs} inputs, ${timings} timed at ${BLOWN_UP / 1024} kB, no finding`);
  return true;
}

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    console.error(e.message);
    process.exit(2);
  }
  if (opts.replay) {
    let ok = true;
    for (const name of opts.targets) {
      const input = fs.readFileSync(opts.replay, encoding(name));
      ok = (await tryInput(opts, name, input, input.length > MAX_INPUT ? input : undefined)) && ok;
    }
    if (ok) console.log("no finding");
    process.exit(ok ? 0 : 1);
  }
  console.log(`seed ${opts.seed}, ${opts.seconds} s over ${opts.targets.join(", ")}`);
  const rnd = random(opts.seed);
  const share = (opts.seconds * 1000) / opts.targets.length;
  let ok = true;
  for (const name of opts.targets) if (ok) ok = await fuzz(opts, name, performance.now() + share, rnd);
  process.exit(ok ? 0 : 1);
}

main();
