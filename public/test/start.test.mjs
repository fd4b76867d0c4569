// The page starts with one module that index.html imports after the first frame: nothing in the
// head or body holds the first paint for a module, and the start's module graph resolves.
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

// Page-relative paths of every module reachable from the module at `file`.
function closure(file, seen = new Set()) {
  for (const spec of staticImports(readFileSync(file, "utf8"))) {
    const next = join(dirname(file), spec);
    const path = relative(publicDir, next).split("\\").join("/");
    if (seen.has(path)) continue;
    seen.add(path);
    assert.ok(existsSync(next), `${path} is imported but does not exist`);
    closure(next, seen);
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

test("index.html loads the start module after the first frame, and nothing before it", () => {
  assert.doesNotMatch(html, /<script[^>]*type="module"/, "no module script: its graph would load before the first paint");
  assert.doesNotMatch(html, /rel="modulepreload"/, "no preloaded module");
  const loads = [...html.matchAll(/\bimport\("([^"]+)"\)/g)].map((m) => m[1]);
  assert.deepEqual(loads, ["./startup/main.js"]);
  const at = html.indexOf(loads[0]);
  const loader = html.slice(html.lastIndexOf("<script>", at), html.indexOf("</script>", at));
  assert.match(loader, /requestAnimationFrame\(/, "after the first frame");
  assert.match(loader, /setTimeout\(load, \d+\)/, "and after a short wait when no frame comes");
});

test("the start's module graph resolves to files of the page", () => {
  const graph = closure(join(publicDir, "startup/main.js"));
  assert.ok(graph.size > 50, `${graph.size} modules`);
});
