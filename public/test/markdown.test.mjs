import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { mdHtml, mdInline } from "../markdown.js";
import { createDispatcher, createHandlerTable } from "../helpers.js";

// The markup of a link as the page's event delegation reads it.
const A = (href, label = href) =>
  `<a class="alink" href="${href}" data-click="openLink" data-click-pass="href" data-prevent>${label}</a>`;

// Every tag the renderer may write; anything else in the output is an injection.
const OWN_TAG = new RegExp(
  "^<(?:" +
    '/?(?:p|ul|ol|li|blockquote|strong|em|del|code|pre|table|thead|tbody|tr|th|td|div)|br|hr class="mdhr"|' +
    '(?:p|ul|ol|blockquote|code|pre|table|th|td|div) class="[a-z0-9 ]+"|' +
    'a class="alink" href="[^"<>]*" data-click="openLink" data-click-pass="href" data-prevent|/a' +
    ")>$",
);
function assertOwnMarkup(html, label) {
  for (const [tag] of html.matchAll(/<[^>]*>?/g)) assert.match(tag, OWN_TAG, `${label}: ${tag}`);
  assert.doesNotMatch(html.replace(/<[^>]*>/g, ""), /[<>]/, label);
}
const ENTITIES = { "&amp;": "&", "&lt;": "<", "&gt;": ">", "&quot;": '"', "&#39;": "'", "&#96;": "`" };
const decode = (s) => s.replace(/&(?:amp|lt|gt|quot|#39|#96);/g, (e) => ENTITIES[e]);
// What the reader sees: tags dropped, entities decoded.
const visible = (html) => decode(html.replace(/<br>/g, "\n").replace(/<[^>]*>/g, ""));
const hrefs = (html) => [...html.matchAll(/ href="([^"]*)"/g)].map((m) => decode(m[1]));

describe("hostile answers", () => {
  test("markup, foreign schemes and quotes stay inert text; only own tags come out", () => {
    const table = [
      // [answer, links it may produce (decoded targets)]
      ["<script>alert(1)</script>", []],
      ['<img src="x" onerror="alert(1)">', []],
      ["![pic](https://example.org/p.png)", ["https://example.org/p.png"]],
      ["[x](javascript:alert(1))", []],
      ["[x](JAVASCRIPT:alert(1)) [y](data:text/html,<b>x</b>) [z](HTTPS://example.org)", []],
      ["[x](vbscript:msgbox) javascript:alert(1) file:///etc/passwd", []],
      ['[x](https://a.org/"onmouseover="alert(1))', ['https://a.org/"onmouseover="alert(1']],
      ["https://a.org/'onclick='x'&`y` end", ["https://a.org/'onclick='x'&"]],
      ['[x](https://a`" onclick="b`)', ["https://a"]],
      ["see https://a.org/<script>x</script>", ["https://a.org/"]],
      ["**<b>bold</b>** *<i>x</i>* ~~<s>y</s>~~ `<u>z</u>`", []],
      ["# <h1>t</h1>\n> <q>q</q>\n- <li>l</li>\n| <td>a</td> | b |\n|---|---|\n| c | d |", []],
      ["```html\n<script>alert(1)</script>\n```", []],
      ["```\n</code></pre><script>x</script>", []],
      ["\uE0010\uE001 \uE0000\uE000 [a\uE000](https://x.org/\uE0010\uE001)", ["https://x.org/0"]],
      ["&lt;script&gt; &amp; &quot;", []],
    ];
    for (const [answer, links] of table) {
      const html = mdHtml(answer);
      assertOwnMarkup(html, answer);
      assert.deepEqual(hrefs(html), links, answer);
      assert.doesNotMatch(html, /undefined|[\uE000\uE001]/, answer);
    }
  });

  test("the reader sees the hostile text itself", () => {
    for (const answer of ["<script>alert(1)</script>", '<img src="x" onerror="alert(1)">', "&lt;b&gt; & \"q\" 'a' `"]) {
      assert.equal(visible(mdHtml(answer)), answer, answer);
    }
    assert.equal(visible(mdHtml("[x](javascript:alert(1))")), "[x](javascript:alert(1))");
    assert.equal(visible(mdHtml("```\n<script>a</script>")), "<script>a</script>");
  });

  test("a click on a rendered link opens its address through openLink and never navigates", () => {
    const html = mdInline("read [the notes](https://example.org/a?x=1&y=2) now");
    const [, attrs, label] = /<a ([^>]*)>([^<]*)<\/a>/.exec(html);
    const attr = new Map([...attrs.matchAll(/([\w-]+)(?:="([^"]*)")?/g)].map((m) => [m[1], m[2] === undefined ? "" : decode(m[2])]));
    const el = {
      nodeType: 1,
      href: attr.get("href"),
      closest: () => el,
      getAttribute: (k) => (attr.has(k) ? attr.get(k) : null),
      hasAttribute: (k) => attr.has(k),
    };
    const opened = [];
    const table = createHandlerTable();
    table.register({ openLink: (address) => opened.push(address) });
    let prevented = false;
    createDispatcher(table).dispatchAct("click", { target: el, preventDefault: () => (prevented = true), stopPropagation() {} });
    assert.deepEqual(opened, ["https://example.org/a?x=1&y=2"]);
    assert.equal(prevented, true);
    assert.equal(label, "the notes");
  });
});

describe("inline rules", () => {
  test("emphasis, code and links", () => {
    const table = [
      ["**bold** *it* ~~gone~~ snake_case_name 2*3*4", "<strong>bold</strong> <em>it</em> <del>gone</del> snake_case_name 2*3*4"],
      ["`a **b** c`", '<code class="mdi">a **b** c</code>'],
      ["[**label**](https://x.org)", A("https://x.org", "**label**")],
      ["[`code` label](https://x.org)", A("https://x.org", '<code class="mdi">code</code> label')],
      ["**[a](https://x.org)**", `<strong>${A("https://x.org", "a")}</strong>`],
      ["(see https://x.org/a).", `(see ${A("https://x.org/a")}).`],
      ["https://x.org/?a=1&b=2", A("https://x.org/?a=1&amp;b=2", "https://x.org/?a=1&amp;b=2")],
      ['"https://x.org/q?"', `"${A("https://x.org/q")}?"`],
      ["<https://x.org>", `&lt;${A("https://x.org")}&gt;`],
      ["[a](https://x.org) and [b](http://y.org/p)", `${A("https://x.org", "a")} and ${A("http://y.org/p", "b")}`],
      ["[a [b](https://x.org)", A("https://x.org", "a [b")],
      ["[](https://x.org)", `[](${A("https://x.org")})`],
      ["[a](https://x.org/a b)", `[a](${A("https://x.org/a")} b)`],
      ["[a](https://)", "[a](https://)"],
      ["http://x.org/*a*b*", `${A("http://x.org/*a*b*")}`],
      ["a*b*c *d* **e*", "a*b*c <em>d</em> **e*"],
      ["*a* *b*", "<em>a</em> <em>b</em>"],
      ["~~a~b~~ tilde", "~~a~b~~ tilde"],
      ["under_score_ and __dunder__", "under_score_ and __dunder__"],
    ];
    for (const [line, want] of table) assert.equal(mdInline(line), want, line);
  });
});

describe("blocks", () => {
  test("headings, rules, lists, quotes and paragraphs", () => {
    const table = [
      ["#### four\n####### seven\n#hashtag", '<div class="mdh h4">four</div><p class="mdp">####### seven<br>#hashtag</p>'],
      ["# One\n## Two *x*", '<div class="mdh h1">One</div><div class="mdh h2">Two <em>x</em></div>'],
      ["***\n- - -\n___\n**alone**", '<hr class="mdhr"><hr class="mdhr"><hr class="mdhr"><p class="mdp"><strong>alone</strong></p>'],
      ["1. one\n2) two\n- three", '<ol class="mdl"><li>one</li><li>two</li></ol><ul class="mdl"><li>three</li></ul>'],
      ["7. a\n  3. nested\n+ b\n* c", '<ol class="mdl"><li>a</li><li>nested</li></ol><ul class="mdl"><li>b</li><li>c</li></ul>'],
      ["line one\nline two\n\nnext", '<p class="mdp">line one<br>line two</p><p class="mdp">next</p>'],
      ["> quoted\n>more\ntext", '<blockquote class="mdq">quoted<br>more</blockquote><p class="mdp">text</p>'],
      ["intro\n- item\nafter", '<p class="mdp">intro</p><ul class="mdl"><li>item</li></ul><p class="mdp">after</p>'],
      ["1.5 million\n-1 degrees", '<p class="mdp">1.5 million<br>-1 degrees</p>'],
      ["123456789. nine\n1234567890. ten", '<ol class="mdl"><li>nine</li></ol><p class="mdp">1234567890. ten</p>'],
      ["# Title\r\n- item\r\n", '<div class="mdh h1">Title</div><ul class="mdl"><li>item\r</li></ul>'],
      ["", ""],
    ];
    for (const [text, want] of table) assert.equal(mdHtml(text, ""), want, JSON.stringify(text));
  });

  test("pipe tables: valid only with a separator row", () => {
    const head = '<div class="mdtwrap"><table class="mdt"><thead>';
    const table = [
      ["| a | b |", '<p class="mdp">| a | b |</p>'],
      ["| a | b |\n|---|:--:|\n| 1 | 2 |", `${head}<tr><th>a</th><th class="ac">b</th></tr></thead><tbody><tr><td>1</td><td class="ac">2</td></tr></tbody></table></div>`],
      ["| a | b |\n|---|:-:|\n| 1 | 2 |", '<p class="mdp">| a | b |<br>|---|:-:|<br>| 1 | 2 |</p>'],
      ["| l | r |\n|:--|--:|\n| 1 |\n| 2 | 3 | 4 |", `${head}<tr><th>l</th><th class="ar">r</th></tr></thead><tbody><tr><td>1</td></tr><tr><td>2</td><td class="ar">3</td><td>4</td></tr></tbody></table></div>`],
      ["| **a** | `b` |\n|--|--|", `${head}<tr><th><strong>a</strong></th><th><code class="mdi">b</code></th></tr></thead></table></div>`],
      ["text\n| a |\n|--|\nmore", `<p class="mdp">text</p>${head}<tr><th>a</th></tr></thead></table></div><p class="mdp">more</p>`],
    ];
    for (const [text, want] of table) assert.equal(mdHtml(text), want, text);
  });
});

describe("unfinished answers and the tail", () => {
  const CUR = '<span class="cursor"></span>';

  test("an open code fence shows the code so far; the closing fence finishes it", () => {
    const open = "Here:\n```js\nconst a = 1 < 2;\n  indented";
    const code = '<pre class="mdcode"><code>const a = 1 &lt; 2;\n  indented</code></pre>';
    assert.equal(mdHtml(open, CUR), `<p class="mdp">Here:</p>${code}${CUR}`);
    assert.equal(mdHtml(`${open}\n\`\`\`\nafter **x**`), `<p class="mdp">Here:</p>${code}<p class="mdp">after <strong>x</strong></p>`);
    assert.equal(mdHtml("```\n# not a heading\n- nor a list"), '<pre class="mdcode"><code># not a heading\n- nor a list</code></pre>');
    // A fence indented as in a nested list still closes; one indented past 255 characters is code.
    const far = " ".repeat(256);
    assert.equal(mdHtml(`\`\`\`\na\n${far}\`\`\`\n\t\t   \`\`\`\nb`), `<pre class="mdcode"><code>a\n${far}\`\`\`</code></pre><p class="mdp">b</p>`);
  });

  test("the tail goes inside the last paragraph, heading, quote or table, after other blocks", () => {
    const table = [
      ["plain line", `<p class="mdp">plain line${CUR}</p>`],
      ["## head", `<div class="mdh h2">head${CUR}</div>`],
      ["> q", `<blockquote class="mdq">q${CUR}</blockquote>`],
      ["- a\n- b", `<ul class="mdl"><li>a</li><li>b</li></ul>${CUR}`],
      ["---", `<hr class="mdhr">${CUR}`],
      ["| a |\n|--|", `<div class="mdtwrap"><table class="mdt"><thead><tr><th>a</th></tr></thead></table>${CUR}</div>`],
      ["", CUR],
    ];
    for (const [text, want] of table) assert.equal(mdHtml(text, CUR), want, text);
  });
});
