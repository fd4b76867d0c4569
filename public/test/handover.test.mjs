import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { Handover } from "../handover.js";

const conv = (over = {}) => ({
  id: "c1",
  title: "Trip planning",
  model: "demo-small",
  created: "2026-12-15T09:00:00.000Z",
  messages: [
    { role: "you", text: "  Where to go in May?\n", ts: 1 },
    { role: "error", text: "network down" },
    { role: "ai", text: "Lisbon.\n\nOr Porto.", usage: { in: 3 } },
  ],
  ...over,
});

describe("serialize", () => {
  test("the file, line by line", () => {
    assert.equal(Handover.SCHEMA, "corvelline/handover@1");
    assert.equal(
      Handover.serialize(conv()),
      "---\nschema: corvelline/handover@1\ncreated: 2026-12-15T09:00:00.000Z\nmodel: demo-small\ntitle: Trip planning\n---\n" +
        "## user\n\nWhere to go in May?\n\n## assistant\n\nLisbon.\n\nOr Porto.\n"
    );
  });

  test("missing values and no messages", () => {
    const text = Handover.serialize({ messages: [] });
    const m = /^---\nschema: corvelline\/handover@1\ncreated: (.+)\nmodel: unknown\n---\n\n$/.exec(text);
    assert.ok(m, text);
    assert.equal(new Date(m[1]).toISOString(), m[1]);
    assert.doesNotMatch(Handover.serialize(conv({ title: "" })), /title:/);
    assert.match(Handover.serialize(null), /^---\nschema: corvelline\/handover@1\ncreated: \S+\nmodel: unknown\n---\n\n$/);
  });

  test("error entries and other roles never reach the file", () => {
    const text = Handover.serialize(conv({ messages: [{ role: "error", text: "boom" }, { role: "system", text: "x" }, { role: "you", text: "q" }] }));
    assert.doesNotMatch(text, /boom|system|\n x\n/);
    assert.deepEqual(Handover.parse(text).messages, [{ role: "you", text: "q" }]);
  });

  test("titles: quoted only when needed, and read back unchanged", () => {
    const table = [
      ["Plain title", "title: Plain title"],
      ["Trip: Berlin", 'title: "Trip: Berlin"'],
      ["#1 question", 'title: "#1 question"'],
      ['say "hi"', 'title: "say \\"hi\\""'],
      ["two\nlines", 'title: "two\\nlines"'],
      ["über — ✓", "title: über — ✓"],
      // The reader trims header values: white space around a title needs the quotes.
      ["  padded\t", 'title: "  padded\\t"'],
      ["\t", 'title: "\\t"'],
    ];
    for (const [title, line] of table) {
      const text = Handover.serialize(conv({ title }));
      assert.equal(text.split("\n")[4], line, title);
      assert.equal(Handover.parse(text).title, title, title);
    }
  });
});

describe("round trips", () => {
  test("parse inverts serialize", () => {
    const table = [
      conv(),
      conv({ title: "a: b # c \" d", model: "vendor/model:70b" }),
      conv({ title: undefined, messages: [{ role: "you", text: "only a question" }] }),
      conv({ messages: [{ role: "ai", text: "---\nlooks like front matter\n---" }, { role: "you", text: "### not a header\n## user: neither" }] }),
      conv({ messages: [] }),
    ];
    for (const c of table) {
      const back = Handover.parse(Handover.serialize(c));
      const want = {
        ...(c.title ? { title: c.title } : {}),
        model: c.model,
        created: c.created,
        messages: c.messages.filter((m) => m.role === "you" || m.role === "ai").map((m) => ({ role: m.role, text: m.text.trim() })),
      };
      assert.deepEqual(back, want, JSON.stringify(c.title));
      assert.equal(Handover.serialize({ ...c, ...back, messages: back.messages }), Handover.serialize(c));
    }
  });
});

describe("parse", () => {
  const file = "---\nschema: corvelline/handover@1\ncreated: 2026-01-02T03:04:05Z\nmodel: m1\n---\n\n## user\n\nHi\n\n## assistant\n\nHello\n";

  test("Windows line ends read like line feeds", () => {
    assert.deepEqual(Handover.parse(file.replace(/\n/g, "\r\n")), Handover.parse(file));
    assert.deepEqual(Handover.parse(file).messages, [{ role: "you", text: "Hi" }, { role: "ai", text: "Hello" }]);
  });

  test("a stray CR before a line end: the file reads the same after another export and import", () => {
    const odd = "---\r\r\nschema: corvelline/handover@1\r\ncreated: 2026-01-02T03:04:05Z\r\r\nmodel: m1\r\n---\r\n\r\n" +
      "## user\r\r\n\r\nline one\r\r\nline two\r\n\r\n## assistant\r\n\r\na\rb\r\r\r\nc\r\n";
    const first = Handover.parse(odd);
    assert.deepEqual(first.messages, [{ role: "you", text: "line one\nline two" }, { role: "ai", text: "a\rb\nc" }]);
    assert.equal(first.model, "m1");
    const again = Handover.parse(Handover.serialize(first));
    assert.deepEqual(again, first);
  });

  test("bodies", () => {
    const table = [
      // No front matter: messages only, no model, no time.
      ["## user\n\nquestion\n## assistant\nanswer", { messages: [{ role: "you", text: "question" }, { role: "ai", text: "answer" }] }],
      // A header line inside a text starts a new message.
      ["## user\n\nsee:\n## assistant\nquoted\n## user  \t\nnext", { messages: [{ role: "you", text: "see:" }, { role: "ai", text: "quoted" }, { role: "you", text: "next" }] }],
      // Text before the first header, empty messages and near-headers.
      ["preamble\n## user\n\n\n## assistant\n\n ## user\n### user\n##  user", { messages: [{ role: "ai", text: "## user\n### user\n##  user" }] }],
      ["---\nmodel: m\n---\n", { model: "m", messages: [] }],
      ["", { messages: [] }],
    ];
    for (const [text, want] of table) assert.deepEqual(Handover.parse(text), want, JSON.stringify(text));
  });

  test("hostile and odd front matter", () => {
    const table = [
      // Keys that would touch an object's prototype are plain keys.
      ["---\n__proto__: {\"polluted\":1}\nconstructor: x\ntoString: y\n---\n## user\n\nq", { messages: [{ role: "you", text: "q" }] }],
      // Later keys win; keys and values are trimmed; lines without a colon are ignored.
      ["---\n model : a \nmodel: b:c\njunk line\n  title  :  T  \n---\n## user\nq", { title: "T", model: "b:c", messages: [{ role: "you", text: "q" }] }],
      // Broken or empty quoted titles.
      ['---\ntitle: "unterminated \\"\n---\n## user\nq', { title: '"unterminated \\"', messages: [{ role: "you", text: "q" }] }],
      ['---\ntitle: ""\n---\n## user\nq', { messages: [{ role: "you", text: "q" }] }],
      ['---\ntitle: "\\u0041\\t"\n---\n## user\nq', { title: "A\t", messages: [{ role: "you", text: "q" }] }],
      ['---\ntitle: "\n---\n## user\nq', { title: '"', messages: [{ role: "you", text: "q" }] }],
      // No closing line: everything is body, the header lines are ignored text.
      ["---\nmodel: m\n## user\nq", { messages: [{ role: "you", text: "q" }] }],
      // An empty header block.
      ["---\n---\n## user\nq", { messages: [{ role: "you", text: "q" }] }],
    ];
    for (const [text, want] of table) {
      const got = Handover.parse(text);
      assert.deepEqual(got, want, JSON.stringify(text));
      assert.equal(Object.getPrototypeOf(got), Object.prototype);
    }
    assert.equal({}.polluted, undefined);
  });

  test("header values cannot break out of the header", () => {
    const c = conv({ model: "m\n---\n## user\n\ninjected", created: "2026\r\n## assistant" });
    const back = Handover.parse(Handover.serialize(c));
    assert.deepEqual(back.messages, [{ role: "you", text: "Where to go in May?" }, { role: "ai", text: "Lisbon.\n\nOr Porto." }]);
    assert.equal(back.model, "m --- ## user injected");
    assert.equal(back.created, "2026 ## assistant");
    const cr = conv({ title: "a\rb" });
    assert.equal(Handover.parse(Handover.serialize(cr).replace(/\n/g, "\r\n")).title, "a\rb");
  });

  test("odd input", () => {
    assert.deepEqual(Handover.parse(null), { messages: [] });
    assert.deepEqual(Handover.parse(undefined), { messages: [] });
  });
});
