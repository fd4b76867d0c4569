import { test, describe } from "node:test";
import assert from "node:assert/strict";
import * as P from "../prune.js";

const u = (content, extra = {}) => ({ role: "user", content, ...extra });
const a = (content) => ({ role: "assistant", content });
const contents = (list) => list.map((m) => m.content);
const withPairs = (ctxPairs) => ({ ...P.PRUNE_DEFAULTS, ctxPairs });

describe("request trimming", () => {
  test("leading and trailing filler, English and German", () => {
    const table = [
      ["Could you please tell me the weather in Berlin, thanks!", "tell me the weather in Berlin"],
      ["could you   tell me a joke", "tell me a joke"],
      ["Please: summarise this", "summarise this"],
      ["Summarise this, please", "Summarise this"],
      ["Would you kindly check my code. Thank you.", "check my code."],
      ["I'd like you to write a poem. Thanks a lot!!", "write a poem."],
      ["I am wondering if you could help: fix this", "help: fix this"],
      ["If you don't mind, , explain monads thx", "explain monads"],
      ["KÖNNTEST DU BITTE den Text kürzen? Danke im Voraus!", "den Text kürzen?"],
      ["Ich möchte, dass du das übersetzt. Vielen Dank", "das übersetzt."],
      ["ich hätte gerne eine Zusammenfassung, danke sehr", "eine Zusammenfassung"],
      // Nothing would be left: the request stays as it is.
      ["thanks!", "thanks!"],
      ["  please  ", "please"],
      // A phrase must stand as a whole word at its end of the text.
      ["Was hältst du von diesem Gedanke", "Was hältst du von diesem Gedanke"],
      ["Say it with a loud soundplease", "Say it with a loud soundplease"],
      ["pleased to meet you", "pleased to meet you"],
      ["plsss answer", "plsss answer"],
      // Only one phrase at each end.
      ["please please help", "please help"],
    ];
    for (const [input, want] of table) assert.equal(P.trimRequest(input), want, input);
  });
});

test("the trailing filler read from the text's end cuts what the whole pattern cuts", () => {
  // The rule as one pattern over the whole text; fine on short texts.
  const FILLER =
    /(?<![A-Za-z0-9_])(?:please|thanks?(?:\s+(?:a\s+lot|in\s+advance))?|thank\s+you|thx|danke(?:\s+(?:im\s+voraus|dir|sehr))?|vielen\s+dank)\s*[.!]*\s*$/i;
  const reference = (text) => {
    const m = FILLER.exec(text);
    const out = m ? text.slice(0, m.index).replace(/[\s,]+$/, "").trim() : text.trim();
    return out === "" ? text.trim() : out;
  };
  const pieces = ["x", "thanks", "Thank", " you", "a", " lot", "danke", " sehr", "vielen", "dank", "thx", "please", "Gedanke", " ", "  ", "\n", "\r", "\u00a0", ".", "!", ",", "_"];
  let seed = 4;
  const rnd = (n) => {
    seed = (seed * 48271) % 2147483647;
    return seed % n;
  };
  let cut = 0;
  for (let i = 0; i < 4000; i++) {
    // Starts with "x" so no leading phrase is taken.
    const text = "x " + Array.from({ length: rnd(9) }, () => pieces[rnd(pieces.length)]).join("");
    const want = reference(text);
    cut += want !== text.trim();
    assert.equal(P.trimRequest(text), want, JSON.stringify(text));
  }
  assert.ok(cut > 300, `${cut} texts lost a filler`);
});

describe("white space", () => {
  test("collapses runs, end-of-line spaces and blank lines; wording untouched", () => {
    const table = [
      ["a\t\u00a0  b", "a b"],
      ["line   \nnext", "line\nnext"],
      ["a\n\n\n\nb", "a\n\nb"],
      ["a \n \n \n \nb", "a\n\nb"],
      ["a\n\nb", "a\n\nb"],
      ["  x  \n", "x"],
      [null, ""],
    ];
    for (const [input, want] of table) assert.equal(P.normalizeWhitespace(input), want, JSON.stringify(input));
  });

  test("indentation and fenced code reach the model as typed", () => {
    const code = "def f(x):\n    if x:\n        return  x   # two  spaces\n\n\n\n    return 0";
    const table = [
      // Leading indentation stays; runs inside a line still collapse.
      ["intro\n    a   b\n\tc  d", "intro\n    a b\n\tc d"],
      ["x\n    \ny", "x\n\ny"],
      ["Look:\n```python\n" + code + "\n```\nwhy   not?", "Look:\n```python\n" + code + "\n```\nwhy not?"],
      ["~~~~\na  b   \n```\nstill   code\n~~~~\nx   y", "~~~~\na  b   \n```\nstill   code\n~~~~\nx y"],
      // An unclosed fence runs to the end of the text.
      ["a\n```\n  b    c\n\n\n\nd", "a\n```\n  b    c\n\n\n\nd"],
    ];
    for (const [input, want] of table) assert.equal(P.normalizeWhitespace(input), want, JSON.stringify(input));
    const sent = P.pruneMessages([{ role: "user", content: "```\n" + code + "\n```" }]);
    assert.equal(sent[0].content, "```\n" + code + "\n```");
  });
});

describe("topic terms", () => {
  test("stopwords and short words do not count; word order and punctuation do not matter", () => {
    assert.deepEqual(P.terms("the weather in Berlin"), new Set(["weather", "berlin"]));
    assert.equal(P.jaccard(P.terms("the weather in Berlin"), P.terms("Berlin weather?")), 1);
    assert.deepEqual(P.terms("Ich bin für KÄSE und Öl, über 42 Grad"), new Set(["bin", "käse", "über", "grad"]));
  });

  test("overlap", () => {
    const s = (...x) => new Set(x);
    assert.equal(P.jaccard(s("a", "b"), s("b", "c")), 1 / 3);
    assert.equal(P.jaccard(s(), s("x")), 0);
    assert.equal(P.jaccard(s(), s()), 0);
  });
});

describe("pruneMessages", () => {
  const history = [
    u("What is the weather in Berlin today?"),
    a("Sunny in Berlin, 24 degrees."),
    u("Who won the football match yesterday?"),
    a("Bayern won the football match 2-1."),
    u("Recommend a pasta recipe"),
    a("Try carbonara with guanciale."),
    u("And the capital of France?"),
    a("Paris."),
  ];
  const weather = u("Will the Berlin weather stay sunny tomorrow?");
  const unrelated = u("Explain quantum entanglement simply");

  test("kept turns by guaranteed pairs and topic", () => {
    const table = [
      // [ctxPairs, prompt, contents kept before the prompt]
      [0, weather, [0, 1]],
      [2, weather, [0, 1, 4, 5, 6, 7]],
      [4, weather, [0, 1, 2, 3, 4, 5, 6, 7]],
      [999, unrelated, [0, 1, 2, 3, 4, 5, 6, 7]],
      // No shared term: the last complete pair anchors the prompt.
      [0, unrelated, [6, 7]],
      [1, unrelated, [6, 7]],
      [2, unrelated, [4, 5, 6, 7]],
    ];
    for (const [ctxPairs, prompt, keep] of table) {
      const out = P.pruneMessages([...history, prompt], withPairs(ctxPairs));
      assert.deepEqual(contents(out), [...keep.map((i) => history[i].content), prompt.content], `${ctxPairs} ${prompt.content}`);
    }
  });

  test("tuning overrides the floor, the safety net and the threshold", () => {
    const msgs = [...history, weather];
    assert.equal(P.pruneMessages(msgs, withPairs(4), { minRecentPairs: 0 }).length, 3);
    assert.equal(P.pruneMessages([...history, unrelated], withPairs(0), { keepRecentPairs: 2 }).length, 5);
    assert.equal(P.pruneMessages(msgs, withPairs(0), { threshold: 0.9 }).length, 3); // anchor only
    assert.deepEqual(contents(P.pruneMessages(msgs, withPairs(0), { threshold: 0.9 })).slice(0, 2), ["And the capital of France?", "Paris."]);
    // Options without ctxPairs guarantee nothing.
    assert.equal(P.pruneMessages(msgs, { topicShift: true }).length, 3);
  });

  test("a retried question after a failed send", () => {
    const q = "Who won the football match yesterday?";
    const out = P.pruneMessages([u("Weather in Berlin?"), a("Sunny."), u(q), a(""), u(q)], withPairs(0));
    assert.deepEqual(contents(out), ["Weather in Berlin?", "Sunny.", q, q]);
    // Without an earlier complete pair the orphan question goes alone.
    assert.deepEqual(contents(P.pruneMessages([u(q), a("  "), u(q)], withPairs(0))), [q, q]);
  });

  test("a related answer is never sent without its question; lone messages stand alone", () => {
    const msgs = [
      a("Welcome! Ask me anything about Berlin weather."),
      u("Tell me something"),
      a("Berlin weather is sunny all week."),
      u("Recipes for pasta?"),
      a("Carbonara."),
      u("Berlin weather tomorrow?"),
    ];
    const out = P.pruneMessages(msgs, withPairs(0));
    assert.deepEqual(contents(out), [msgs[0], msgs[1], msgs[2], msgs[5]].map((m) => m.content));
  });

  test("tidies the prompt and every message; the input stays as it was", () => {
    const msgs = [u("please   explain   Berlin weather"), a("It is\n\n\n\nsunny.   "), u("  Could you please  say more about Berlin weather? thanks! ", { attachments: [{ id: 7 }] })];
    const before = structuredClone(msgs);
    const out = P.pruneMessages(msgs);
    assert.deepEqual(out, [
      u("please explain Berlin weather"), // only the new request loses its filler
      a("It is\n\nsunny."),
      u("say more about Berlin weather?", { attachments: [{ id: 7 }] }),
    ]);
    assert.deepEqual(msgs, before);
    assert.notEqual(out[2], msgs[2]);
  });

  test("switches off", () => {
    const msgs = [u("  hi   there "), a(""), u("Unrelated quantum question, thanks!")];
    const off = { ...P.PRUNE_DEFAULTS, topicShift: false };
    assert.deepEqual(contents(P.pruneMessages(msgs, off)), ["hi there", "", "Unrelated quantum question"]);
    const none = { topicShift: false, whitespace: false, requestTrim: false };
    assert.deepEqual(contents(P.pruneMessages(msgs, none)), contents(msgs));
  });

  test("odd input", () => {
    assert.deepEqual(P.pruneMessages(null), []);
    assert.deepEqual(P.pruneMessages("text"), []);
    assert.deepEqual(P.pruneMessages([]), []);
    assert.deepEqual(P.pruneMessages([u("please hello")]), [u("hello")]);
    assert.deepEqual(contents(P.pruneMessages([u(42), a(undefined), u(null)], { topicShift: false })), ["42", "", ""]);
  });
});

describe("pruneMessages in a long conversation", () => {
  // What the rules give when every unit's terms come from its joined text, read afresh.
  function reference(messages, threshold = 0.08, floor = 4) {
    const msgs = messages.map((m) => ({ ...m, content: P.normalizeWhitespace(String(m.content)) }));
    const prompt = msgs.at(-1);
    const prior = msgs.slice(0, -1).filter((m) => m.content.trim() !== "");
    const us = [];
    for (let i = 0; i < prior.length; i++)
      if (prior[i].role === "user" && prior[i + 1]?.role === "assistant") us.push({ idx: [i, ++i], pair: true });
      else us.push({ idx: [i], pair: false });
    const want = P.terms(prompt.content);
    const kept = new Set();
    for (const x of us) if (P.jaccard(P.terms(x.idx.map((i) => prior[i].content).join(" ")), want) >= threshold) x.idx.forEach((i) => kept.add(i));
    const pairs = us.filter((x) => x.pair);
    if (![...kept].some((i) => prior[i].role === "assistant")) pairs.slice(-1).forEach((x) => x.idx.forEach((i) => kept.add(i)));
    pairs.slice(-floor).forEach((x) => x.idx.forEach((i) => kept.add(i)));
    return [...prior.filter((_, i) => kept.has(i)), prompt];
  }

  test("each Send keeps what reading every turn afresh keeps, across words that touch at the join", () => {
    const history = [];
    const topics = ["Berlin weather", "ΣΊΣΥΦΟΣ myth", "KÄSE fondue", "İstanbul ferries", "weather\tin   Paris", "code review"];
    for (let i = 0; i < 60; i++) history.push(u(`question ${i} about ${topics[i % topics.length]}`), a(`answer ${i}:  ${topics[(i + 1) % topics.length]}\n\n\n\nend`));
    history.push(u("only a question"), u("fondue"), a(""));
    for (const q of ["what about the weather in Berlin?", "fondue again", "ferries", "something else entirely", "myth"]) {
      const messages = [...history, u(q)];
      const first = P.pruneMessages(messages);
      assert.deepEqual(first, reference(messages), q);
      assert.deepEqual(P.pruneMessages(messages), first, `${q}, a second time`);
      history.push(u(q), a(`reply on ${q}`));
    }
  });
});

describe("pruneForHandover", () => {
  test("tidies without dropping a message", () => {
    const msgs = [u("Please   list the planets, thanks!"), a("Please   see:\n\n\n\nMercury. Thanks!"), u("   "), a(undefined)];
    const out = P.pruneForHandover(msgs);
    assert.deepEqual(out, [u("list the planets"), a("Please see:\n\nMercury. Thanks!"), u(""), a("")]);
  });

  test("off, partial and odd input", () => {
    const msgs = [u("please  x", { extra: 1 }), a(5)];
    const off = P.pruneForHandover(msgs, { ...P.PRUNE_DEFAULTS, handover: false });
    assert.deepEqual(off, msgs);
    assert.notEqual(off[0], msgs[0]);
    assert.deepEqual(P.pruneForHandover(msgs, { handover: true, whitespace: true }), [u("please x", { extra: 1 }), a("5")]);
    assert.deepEqual(P.pruneForHandover(undefined), []);
  });
});
