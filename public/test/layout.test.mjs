// The page's layout: every handler the markup names is in the handler table that index.html's
// start builds from the subsystem modules' exports, and index.html defines no functions of its own.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { createHandlerTable } from "../helpers.js";
import { accountView } from "../account.js";

const publicDir = fileURLToPath(new URL("..", import.meta.url));
const html = readFileSync(join(publicDir, "index.html"), "utf8");

// Every page module: public/**/*.js outside public/test.
function pageModules(dir = publicDir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) {
      if (path !== join(publicDir, "test")) out.push(...pageModules(path));
    } else if (entry.name.endsWith(".js")) {
      out.push(path);
    }
  }
  return out.sort();
}

const inlineScripts = [...html.matchAll(/<script(?![^>]*\bsrc=)[^>]*>([\s\S]*?)<\/script>/g)].map((m) => ({ body: m[1] }));
// The start module that index.html loads.
const startModule = readFileSync(join(publicDir, "startup/main.js"), "utf8");

// The handler names in markup: data-click, data-change, data-input, data-keydown, data-onload,
// and the backdrop's data-close and Enter's data-fn.
const NAME_ATTR = /data-(?:click|change|input|keydown|onload|close|fn)="([A-Za-z_$][\w$]*)"/g;
const namesIn = (text) => [...text.matchAll(NAME_ATTR)].map((m) => m[1]).filter((n) => !/^__\w+__$/.test(n));

// The account dialog's markup comes from its renderer: draw every page and view.
function accountMarkupNames() {
  const names = [];
  const base = {
    server: "a@b", held: 0, balance: 0, acctPhrase: "word ".repeat(24).trim(), serverCustom: false,
    known: [{ name: "Official", address: "a@b" }], sameServer: (x, y) => x === y, canScan: true,
  };
  for (const account of [null, { fingerprint: "ab12-cd34", sessionIndex: 0 }]) {
    for (const acctPage of [null, "server", "phrase", "restore", "danger"]) {
      for (const acctView of [null, "restore", "confirmNew", "confirmDelete", "confirmRestore"]) {
        for (const serverCustom of [false, true]) {
          names.push(...namesIn(accountView({ ...base, account, acctPage, acctView, serverCustom }).html));
        }
      }
    }
  }
  return names;
}

// The table the start builds: its imports of subsystem handlers, registered in its list.
async function startTable() {
  const body = startModule;
  const imports = [...body.matchAll(/import \{ handlers as (\w+) \} from "(\.\.?\/[\w/.-]+)";/g)];
  const listed = /for \(const h of \[([^\]]*)\]\) table\.register\(h\);/.exec(body);
  assert.ok(listed, "the start registers a list of subsystem handlers");
  assert.deepEqual(listed[1].split(",").map((s) => s.trim()).sort(), imports.map((m) => m[1]).sort(), "every imported set is registered");
  const table = createHandlerTable();
  const names = new Set();
  for (const [, , path] of imports) {
    const { handlers } = await import(pathToFileURL(join(publicDir, "startup", path)).href);
    table.register(handlers);
    for (const n of Object.keys(handlers)) names.add(n);
  }
  return { table, names, folders: imports.map((m) => m[2]) };
}

describe("page layout", () => {
  test("every handler the markup names is in the start's handler table", async () => {
    const { table } = await startTable();
    const named = new Set([...namesIn(html), ...pageModules().flatMap((p) => namesIn(readFileSync(p, "utf8"))), ...accountMarkupNames()]);
    assert.ok(named.size > 40, `found ${named.size} names`);
    const missing = [...named].filter((n) => !table.has(n)).sort();
    assert.deepEqual(missing, []);
  });

  test("each handler comes from one module, and each module's handlers reach the table", async () => {
    const { names } = await startTable();
    const owner = new Map();
    // The start modules run their page as they are imported and export nothing.
    const starts = ["main.js", "reader.js"].map((f) => join(publicDir, "startup", f));
    for (const path of pageModules().filter((p) => !starts.includes(p))) {
      const mod = await import(pathToFileURL(path).href);
      if (!mod.handlers || /\/handlers\.js$/.test(path)) continue;
      for (const n of Object.keys(mod.handlers)) {
        assert.ok(!owner.has(n), `${n} is exported by ${owner.get(n)} and ${relative(publicDir, path)}`);
        owner.set(n, relative(publicDir, path));
        assert.ok(names.has(n), `${n} of ${relative(publicDir, path)} is not in the table`);
      }
    }
    assert.deepEqual([...names].filter((n) => !owner.has(n)), []);
  });

  test("index.html keeps markup, styles and the start: no function definitions", () => {
    for (const s of inlineScripts) {
      assert.doesNotMatch(s.body, /\bfunction\s+[\w$]+\s*\(/, "no named function");
      assert.doesNotMatch(s.body, /\bclass\s+[\w$]+/, "no class");
    }
    // The start only imports, builds the table and starts.
    assert.doesNotMatch(startModule.replace(/^\/\/.*$/gm, ""), /=>|\bfunction\b/);
  });
});
