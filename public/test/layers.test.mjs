// The page's layers: which folder's modules may import which. Imports run one way, down this table;
// the start is the one part that knows every folder, the shell and the helpers beside index.html
// know none. The README's layout table says the same.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { join, posix } from "node:path";
import { fileURLToPath } from "node:url";

const publicDir = fileURLToPath(new URL("..", import.meta.url));

const MAY_USE = {
  startup: ["chat", "money", "account", "vault", "route", "attachments", "shell", "bridge", "base"],
  chat: ["money", "account", "vault", "route", "attachments", "shell", "bridge", "base"],
  money: ["account", "vault", "route", "shell", "bridge", "base"],
  account: ["route", "shell", "bridge", "base"],
  vault: ["attachments", "shell", "bridge", "base"],
  route: ["shell", "bridge", "base"],
  attachments: ["shell", "bridge", "base"],
  shell: ["bridge", "base"],
  bridge: ["base"],
  base: [],
};
// The modules beside index.html: pure helpers at the bottom, the bridge to the core above them,
// and the vault's door, which belongs to the vault.
const TOP_LEVEL = { "backend.js": "bridge", "vault.js": "vault" };
const BASE = ["account.js", "billing.js", "bip39-en.js", "guard.js", "handover.js", "helpers.js", "markdown.js",
  "prune.js", "route.js", "stores.js", "unsaved.js", "values.js"];
for (const f of BASE) TOP_LEVEL[f] = "base";
const SUBSYSTEMS = ["chat", "money", "account", "vault", "route", "attachments"];
// Folders of tools run by node, not part of the page.
const NOT_PAGE = new Set(["test", "bench", "fuzz", "node_modules"]);

// The specifiers a module imports: static imports and re-exports, bare imports and import() of a
// literal. Comments that start a line are dropped first; an import() of a computed address (a vendor file) is not read.
function importsOf(source) {
  const code = source.replace(/^[ \t]*\/\*[\s\S]*?\*\//gm, "").replace(/^[ \t]*\/\/.*$/gm, "");
  const forms = [
    /^[ \t]*(?:import|export)\b[^;"'`]*?\bfrom\s*(["'])([^"']+)\1/gm,
    /^[ \t]*import\s*(["'])([^"']+)\1/gm,
    /\bimport\s*\(\s*(["'])([^"']+)\1\s*\)/g,
  ];
  return forms.flatMap((re) => [...code.matchAll(re)]).sort((x, y) => x.index - y.index).map((m) => m[2]);
}

// The layer of a page path ("chat/view.js", "helpers.js", "index.html"); undefined when it has none.
function layerOf(path) {
  if (path === "index.html") return "startup";
  const slash = path.indexOf("/");
  if (slash < 0) return TOP_LEVEL[path];
  const folder = path.slice(0, slash);
  return Object.hasOwn(MAY_USE, folder) ? folder : undefined;
}

// A cycle in a graph {node: [nodes]}, as the path that closes it, or null.
function findCycle(graph) {
  const state = new Map();
  const path = [];
  const visit = (n) => {
    state.set(n, "open");
    path.push(n);
    for (const m of graph[n] || []) {
      if (state.get(m) === "open") return [...path.slice(path.indexOf(m)), m];
      if (!state.has(m)) {
        const found = visit(m);
        if (found) return found;
      }
    }
    path.pop();
    state.set(n, "done");
    return null;
  };
  for (const n of Object.keys(graph)) {
    if (!state.has(n)) {
      const found = visit(n);
      if (found) return found;
    }
  }
  return null;
}

// Every fault of a set of page files {path: source}: a file without a layer, an import of a file
// that is not there, an import against the table, and a cycle between layers.
function layerFaults(files) {
  const faults = [];
  const uses = {};
  for (const [path, source] of Object.entries(files)) {
    const from = layerOf(path);
    if (from === undefined) {
      faults.push(`${path} has no layer`);
      continue;
    }
    for (const spec of importsOf(source)) {
      if (!spec.startsWith(".")) continue;
      const target = posix.normalize(posix.join(posix.dirname(path), spec));
      if (!Object.hasOwn(files, target)) {
        faults.push(`${path} imports ${spec}, which is not a page module`);
        continue;
      }
      const to = layerOf(target);
      if (to === undefined || to === from) continue;
      (uses[from] ??= new Set()).add(to);
      if (!MAY_USE[from].includes(to)) faults.push(`${path} imports ${spec}: ${from} may not use ${to}`);
    }
  }
  const cycle = findCycle(Object.fromEntries(Object.entries(uses).map(([k, v]) => [k, [...v]])));
  if (cycle) faults.push(`the layers import each other in a circle: ${cycle.join(" → ")}`);
  return faults;
}

// The page's modules as {path: source}, with index.html's inline scripts (the start module's loader) under "index.html".
function pageFiles() {
  const files = {};
  const walk = (dir, rel) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const path = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) {
        if (!NOT_PAGE.has(e.name)) walk(join(dir, e.name), path);
      } else if (e.name.endsWith(".js")) {
        files[path] = readFileSync(join(dir, e.name), "utf8");
      }
    }
  };
  walk(publicDir, "");
  const html = readFileSync(join(publicDir, "index.html"), "utf8");
  files["index.html"] = [...html.matchAll(/<script(?![^>]*\bsrc=)[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]).join("\n");
  return files;
}

test("the import scan reads every form, across lines, and skips comments and strings", () => {
  const src = [
    'import { a, b } from "./a.js";',
    "import {\n  c,\n  d,\n} from '../b.js';",
    'import * as E from "./e.js";',
    'import "./side.js";',
    'export { f } from "./f.js";',
    'export * from "../g.js";',
    'const later = () => import("./lazy.js").then((m) => m.x);',
    'const vendor = await import(vendorUrl("pdf.min.mjs"));',
    "// import { gone } from \"./comment.js\";",
    "/* import(\"./block.js\") */",
    'const s = "import x from \'./not.js\'";',
    "export function reader(sink, from = null) {}",
  ].join("\n");
  assert.deepEqual(importsOf(src), ["./a.js", "../b.js", "./e.js", "./side.js", "./f.js", "../g.js", "./lazy.js"]);
});

test("the declared order is itself one way", () => {
  assert.equal(findCycle(MAY_USE), null);
  for (const [layer, below] of Object.entries(MAY_USE)) {
    for (const b of below) assert.ok(Object.hasOwn(MAY_USE, b), `${layer} names an unknown layer ${b}`);
  }
});

test("the check finds each kind of fault in a small page", () => {
  const cases = [
    ["a shell module imports a subsystem", { "shell/a.js": 'import { x } from "../chat/b.js";', "chat/b.js": "" },
      ["shell/a.js imports ../chat/b.js: shell may not use chat"]],
    ["a lower folder imports a higher one by import()", { "route/a.js": 'const m = () => import("../money/b.js");', "money/b.js": "" },
      ["route/a.js imports ../money/b.js: route may not use money"]],
    ["a re-export from above", { "vault/a.js": 'export { y } from "../chat/b.js";', "chat/b.js": "" },
      ["vault/a.js imports ../chat/b.js: vault may not use chat"]],
    ["a pure helper reaches into a folder", { "helpers.js": 'import "./shell/a.js";', "shell/a.js": "" },
      ["helpers.js imports ./shell/a.js: base may not use shell"]],
    ["two folders in a circle", { "money/a.js": 'import "../account/b.js";', "account/b.js": 'import "../money/a.js";' },
      ["account/b.js imports ../money/a.js: account may not use money", "the layers import each other in a circle: money → account → money"]],
    ["a file or folder without a layer", { "extra.js": "", "widgets/a.js": "" }, ["extra.js has no layer", "widgets/a.js has no layer"]],
    ["an import of a file that is not there", { "chat/a.js": 'import "./gone.js";' }, ["chat/a.js imports ./gone.js, which is not a page module"]],
    ["imports down the table and inside a folder are fine",
      { "index.html": 'import "./startup/s.js";', "startup/s.js": 'import "../chat/a.js";', "chat/a.js": 'import "../money/b.js"; import "./c.js";',
        "chat/c.js": "", "money/b.js": 'import "../account/c.js";', "account/c.js": 'import "../shell/d.js";', "shell/d.js": 'import "../backend.js";',
        "backend.js": 'import "./values.js";', "values.js": "" }, []],
  ];
  for (const [what, files, faults] of cases) assert.deepEqual(layerFaults(files), faults, what);
});

test("the page's imports run down the layers, with no circle between folders", () => {
  const files = pageFiles();
  for (const s of SUBSYSTEMS) assert.ok(Object.keys(files).some((p) => p.startsWith(`${s}/`)), `no modules in ${s}/`);
  assert.deepEqual(layerFaults(files), []);
});

test("the shell and the helpers beside index.html import no subsystem folder", () => {
  const files = pageFiles();
  const low = Object.keys(files).filter((p) => ["shell", "bridge", "base"].includes(layerOf(p)));
  const up = low.flatMap((p) =>
    importsOf(files[p])
      .map((spec) => posix.normalize(posix.join(posix.dirname(p), spec)))
      .filter((t) => SUBSYSTEMS.includes(layerOf(t)) || layerOf(t) === "startup")
      .map((t) => `${p} → ${t}`));
  assert.deepEqual(up, []);
});
