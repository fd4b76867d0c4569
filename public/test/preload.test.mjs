// The start's modules are preloaded from index.html's head: exactly the modules the start script
// imports, directly or through other modules (static imports; dynamic import() loads later).
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const publicDir = fileURLToPath(new URL("..", import.meta.url));
const html = readFileSync(join(publicDir, "index.html"), "utf8");

// The specifiers of a module's static imports and re-exports.
function staticImports(source) {
  const from = /^[ \t]*(?:import|export)\b[^;"'`]*?\bfrom\s*(["'])([^"']+)\1/gm;
  const bare = /^[ \t]*import\s*(["'])([^"']+)\1/gm;
  return [...source.matchAll(from), ...source.matchAll(bare)].sort((x, y) => x.index - y.index).map((m) => m[2]);
}

// Page-relative paths ("./route/path.js") of every module reachable from `source` at `dir`.
function closure(source, dir, seen = new Set()) {
  for (const spec of staticImports(source)) {
    const file = join(dir, spec);
    const path = "./" + relative(publicDir, file).split("\\").join("/");
    if (seen.has(path)) continue;
    seen.add(path);
    assert.ok(existsSync(file), `${path} is imported but does not exist`);
    closure(readFileSync(file, "utf8"), dirname(file), seen);
  }
  return seen;
}

test("the import scan reads every static form and nothing else", () => {
  const src = [
    'import { a, b } from "./a.js";',
    "import {\n  c,\n  d,\n} from './b.js';",
    'import * as E from "./e.js";',
    'import "./side.js";',
    'export { f } from "./f.js";',
    'export * from "./g.js";',
    'const later = import("./lazy.js");',
    'const s = "import x from \'./not.js\'";',
  ].join("\n");
  assert.deepEqual(staticImports(src), ["./a.js", "./b.js", "./e.js", "./side.js", "./f.js", "./g.js"]);
});

test("index.html preloads exactly the start script's module graph", () => {
  const start = [...html.matchAll(/<script type="module">([\s\S]*?)<\/script>/g)];
  assert.equal(start.length, 1);
  const graph = closure(start[0][1], publicDir);
  const preloaded = [...html.matchAll(/<link rel="modulepreload" href="([^"]+)">/g)].map((m) => m[1]);
  assert.equal(new Set(preloaded).size, preloaded.length, "a module is preloaded twice");
  const missing = [...graph].filter((p) => !preloaded.includes(p));
  const extra = preloaded.filter((p) => !graph.has(p));
  assert.deepEqual({ missing, extra }, { missing: [], extra: [] }, "add or drop <link rel=\"modulepreload\"> lines");
});
