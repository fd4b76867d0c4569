import { test, describe } from "node:test";
import assert from "node:assert/strict";
import {
  esc, escAttr, safeHttpUrl, safeMollieUrl, cardCheckoutDomain, uuid, versionLabel, corvlLine, sameServer,
  cardLabelShort, cardLabelLong, xferDiv, auditDiv, parseArgs, HANDLER_NAMES,
  createHandlerTable, createDispatcher, swipeStep, dragOffset,
} from "../helpers.js";
import { formatCorvl } from "../billing.js";

describe("escaping", () => {
  test("esc encodes the three markup characters and accepts absent input", () => {
    assert.equal(esc('<img src=x onerror="a()"> & co'), '&lt;img src=x onerror="a()"&gt; &amp; co');
    assert.equal(esc(null), "");
    assert.equal(esc(undefined), "");
    assert.equal(esc(0), "0");
  });

  test("escAttr leaves no way to close an attribute early", () => {
    assert.equal(escAttr(`a"b'c\`d<e>&`), "a&quot;b&#39;c&#96;d&lt;e&gt;&amp;");
    assert.equal(escAttr(undefined), "");
  });
});

describe("link checks", () => {
  test("safeHttpUrl keeps only http(s) addresses", () => {
    const table = [
      ["https://example.org/a?b=1", "https://example.org/a?b=1"],
      ["HTTP://Example.org", "HTTP://Example.org"],
      ["javascript:alert(1)", "#"],
      ["data:text/html,<b>x</b>", "#"],
      [" https://lead.space", "#"],
      ["//example.org", "#"],
      ["https:/one-slash", "#"],
      [null, "#"],
      [42, "#"],
    ];
    for (const [input, want] of table) assert.equal(safeHttpUrl(input), want, String(input));
  });

  test("safeMollieUrl keeps only https links on the checkout domain or its subdomains", () => {
    const table = [
      ["https://mollie.com/checkout/x", true],
      ["HTTPS://www.Mollie.com/pay", true],
      ["https://a.b_c.pay-1.mollie.com/", true],
      ["https://mollie.com", false],
      ["https://evilmollie.com/x", false],
      ["https://mollie.com.evil.org/x", false],
      ["https://mollie.com:8443/x", false],
      ["http://mollie.com/x", false],
      ["https://mollieXcom/x", false],
      ["javascript:https://mollie.com/", false],
    ];
    for (const [input, ok] of table) assert.equal(safeMollieUrl(input, "mollie.com"), ok ? input : "#", input);
  });

  test("the checkout domain is the one the build wrote into the page, and no other", () => {
    const page = (content) => ({
      querySelector: (sel) => (sel === 'meta[name="corvl-card-checkout-domain"]' && content !== null ? { content } : null),
    });
    assert.equal(cardCheckoutDomain(page(" pay.example.org ")), "pay.example.org");
    assert.equal(cardCheckoutDomain(page("{{CORVL_CARD_CHECKOUT_DOMAIN}}")), "");
    assert.equal(cardCheckoutDomain(page(null)), "");
    assert.equal(cardCheckoutDomain(undefined), "");
    const other = cardCheckoutDomain(page("pay.example.org"));
    assert.equal(safeMollieUrl("https://checkout.pay.example.org/s/1", other), "https://checkout.pay.example.org/s/1");
    assert.equal(safeMollieUrl("https://mollie.com/checkout/x", other), "#");
    // No domain from the build: no card link passes.
    assert.equal(safeMollieUrl("https://mollie.com/checkout/x", ""), "#");
    assert.equal(safeMollieUrl("https://mollie.com/checkout/x"), "#");  // here, no page at all
  });
});

describe("uuid", () => {
  const V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

  test("uses randomUUID when present", () => {
    assert.equal(uuid({ randomUUID: () => "fixed" }), "fixed");
    assert.match(uuid(), V4);
  });

  test("falls back to a v4 UUID from getRandomValues, also for extreme bytes", () => {
    for (const fill of [0x00, 0xff]) {
      const id = uuid({ getRandomValues: (a) => a.fill(fill) });
      assert.match(id, V4);
    }
    const ids = new Set(Array.from({ length: 200 }, () => uuid({ getRandomValues: (a) => globalThis.crypto.getRandomValues(a) })));
    assert.equal(ids.size, 200);
  });

  test("without any cryptographic source it refuses rather than inventing an id", () => {
    assert.throws(() => uuid({}), /no cryptographic random source/);
  });
});

describe("version label and money lines", () => {
  test("versionLabel appends the codename of the minor series", () => {
    const table = [
      ["0.4.6", "0.4.6 (juniper)"],
      ["0.4.10", "0.4.10 (juniper)"],
      ["0.2.0-rc1", "0.2.0-rc1 (alder)"],
      ["0.5.3", "0.5.3 (dogwood)"],
      ["0.6.0", "0.6.0"],
      ["1.4.6", "1.4.6"],
      ["0.4", "0.4"],
      ["dev", "dev"],
    ];
    for (const [v, want] of table) assert.equal(versionLabel(v), want);
  });

  test("formatCorvl rounds, floors at 0 and groups digits", () => {
    const grouped = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 }).format(1204);
    assert.equal(formatCorvl(1204.4), grouped);
    for (const [x, want] of [[0.5, "1"], [-3, "0"], [undefined, "0"], [0, "0"], ["abc", "0"]]) {
      assert.equal(formatCorvl(x), want);
    }
  });

  test("corvlLine shows 5 decimals below a cent, else 2", () => {
    assert.equal(corvlLine(500), "500 CORVL · $0.00500");
    assert.equal(corvlLine(0), "0 CORVL · $0.00000");
    assert.equal(corvlLine(250000), `${formatCorvl(250000)} CORVL · $2.50`);
  });

  test("sameServer: equal, or both among the alternates", () => {
    const alts = ["a@g", "b@g"];
    assert.equal(sameServer("a@g", "a@g", []), true);
    assert.equal(sameServer("a@g", "b@g", alts), true);
    assert.equal(sameServer("a@g", "c@g", alts), false);
    assert.equal(sameServer("", "", alts), false);
    assert.equal(sameServer(null, "a@g", alts), false);
  });

  test("card labels: up to four, ids for missing labels, joined for short and long texts", () => {
    const none = { methods: [] };
    assert.equal(cardLabelShort(none), "Card & more");
    assert.equal(cardLabelLong(null), "card and the other methods Mollie offers");
    assert.equal(cardLabelLong({ methods: [{ id: "card" }] }), "card");
    const five = { methods: [{ label: "Card" }, { id: "ideal" }, { label: "" }, { label: "PayPal" }, { id: "eps" }, { id: "sofort" }] };
    assert.equal(cardLabelShort(five), "Card · ideal · PayPal · eps");
    assert.equal(cardLabelLong(five), "Card, ideal, PayPal or eps");
  });
});

describe("developer diagnostics", () => {
  test("xferDiv", () => {
    assert.equal(xferDiv(null), "");
    assert.equal(
      xferDiv({ bytes: 1572864, secs: 2.04, kbps: 752.6, chunks: 1, pipelined: false }),
      '<div class="diag">⚙ upload 1.50 MB in 2.0s · <b>753 KB/s</b> · 1 chunk</div>'
    );
    assert.match(xferDiv({ bytes: 0, secs: 0, kbps: 0, chunks: 3, pipelined: true }), /3 chunks · parallel<\/div>$/);
  });

  test("auditDiv: free provider, passing and failing margins, time tails, escaped size", () => {
    assert.equal(auditDiv({ charge: 150 }), '<div class="diag">⚙ provider free · charged $0.001500</div>');
    assert.equal(
      auditDiv({ cost: 1000, charge: 1200, size: "1K", ms: 12345, net: 800 }),
      '<div class="diag">⚙ provider $0.010000 · charged $0.012000 · +20.0% ✓ · 1K · ⏱ 12.3s (first byte 0.80s)</div>'
    );
    assert.equal(
      auditDiv({ cost: 1000, charge: 900 }),
      '<div class="diag warn">⚙ provider $0.010000 · charged $0.009000 · -10.0% ✗</div>'
    );
    assert.match(auditDiv({ charge: 1, size: "<b>" }), /&lt;b&gt;/);
  });

  test("auditDiv reads the server's figures by their type: an object or a list counts 0", () => {
    // Valid JSON can carry members that make Number() throw.
    const hostile = { toString: 0, valueOf: 0 };
    const cases = [
      [{ cost: hostile, charge: 150 }, '<div class="diag">⚙ provider free · charged $0.001500</div>'],
      [{ cost: 1000, charge: hostile }, '<div class="diag warn">⚙ provider $0.010000 · charged $0.000000 · -100.0% ✗</div>'],
      [{ cost: [1000], charge: "1200" }, '<div class="diag">⚙ provider free · charged $0.012000</div>'],
      [{ charge: 150, ms: hostile }, '<div class="diag">⚙ provider free · charged $0.001500 · ⏱ 0.00s</div>'],
    ];
    for (const [audit, html] of cases) assert.equal(auditDiv(audit), html);
  });
});

// Minimal elements for the dispatcher: attributes, a parent chain and closest().
function el(attrs = {}, parent = null, extra = {}) {
  const node = {
    nodeType: 1,
    parentElement: parent,
    attrs,
    ...extra,
    getAttribute: (k) => (k in attrs ? attrs[k] : null),
    hasAttribute: (k) => k in attrs,
    closest(sel) {
      const name = /^\[([^\]]+)\]$/.exec(sel)[1];
      for (let n = node; n; n = n.parentElement) if (n.hasAttribute(name)) return n;
      return null;
    },
  };
  return node;
}
function event(target, extra = {}) {
  const e = { target, stopped: false, prevented: false, ...extra };
  e.stopPropagation = () => (e.stopped = true);
  e.preventDefault = () => (e.prevented = true);
  return e;
}

describe("event delegation", () => {
  function setup() {
    const calls = [];
    const table = createHandlerTable();
    const rec = (name) => (...args) => calls.push([name, ...args]);
    table.register({ openSession: rec("openSession"), closeSettings: rec("closeSettings"), decryptImport: rec("decryptImport"), openLink: rec("openLink"), navPage: rec("navPage"), toggleRail: rec("toggleRail"), imgSettled: rec("imgSettled") });
    return { calls, ...createDispatcher(table) };
  }

  test("the table holds exactly the page's handler names and refuses others", () => {
    assert.equal(HANDLER_NAMES.length, 122);
    assert.equal(new Set(HANDLER_NAMES).size, 122);
    const t = createHandlerTable();
    assert.throws(() => t.register({ alert: () => {} }), /not a page handler name: alert/);
    assert.throws(() => t.register({ tutShow: "x" }), /not a function/);
  });

  test("names are looked up in the table, never on the global object", () => {
    const { calls, dispatchAct } = setup();
    globalThis.__probe = () => calls.push("global");
    for (const name of ["__probe", "constructor", "toString", "tutShow"]) {
      dispatchAct("click", event(el({ "data-click": name })));
    }
    delete globalThis.__probe;
    assert.deepEqual(calls, []);
  });

  test("pass modes and data-args", () => {
    const { calls, dispatchAct } = setup();
    const row = el({ "data-click": "openSession", "data-click-pass": "id", "data-id": 'x"1' });
    dispatchAct("click", event(el({}, row)));
    const link = el({ "data-click": "openLink", "data-click-pass": "href", "data-prevent": "" }, null, { href: "https://example.org/" });
    const e = event(link);
    dispatchAct("click", e);
    assert.equal(e.prevented, true);
    dispatchAct("click", event(el({ "data-click": "toggleRail", "data-args": "false" })));
    dispatchAct("click", event(el({ "data-click": "toggleRail", "data-args": "{oops" })));
    dispatchAct("click", event(el({ "data-click": "toggleRail", "data-args": '-1, "two"' })));
    const sel = el({ "data-change": "navPage", "data-change-pass": "value" }, null, { value: "net" });
    dispatchAct("change", event(sel));
    const self = el({ "data-click": "navPage", "data-click-pass": "this" });
    dispatchAct("click", event(self));
    assert.deepEqual(calls, [
      ["openSession", 'x"1'],
      ["openLink", "https://example.org/"],
      ["toggleRail", false],
      ["toggleRail"],
      ["toggleRail", -1, "two"],
      ["navPage", "net"],
      ["navPage", self],
    ]);
  });

  test("data-stop stops clicks only", () => {
    const { dispatchAct } = setup();
    const click = event(el({ "data-click": "toggleRail", "data-stop": "" }));
    dispatchAct("click", click);
    const input = event(el({ "data-input": "toggleRail", "data-stop": "" }));
    dispatchAct("input", input);
    assert.equal(click.stopped, true);
    assert.equal(input.stopped, false);
  });

  test("a backdrop closes only when the backdrop itself is hit", () => {
    const { calls, dispatchAct } = setup();
    const backdrop = el({ "data-click": "__backdrop__", "data-close": "closeSettings" });
    const card = el({}, backdrop);
    dispatchAct("click", event(card));
    assert.deepEqual(calls, []);
    dispatchAct("click", event(backdrop));
    assert.deepEqual(calls, [["closeSettings"]]);
  });

  test("Enter runs the named handler; other keys do nothing", () => {
    const { calls, dispatchAct } = setup();
    const field = el({ "data-keydown": "__enter__", "data-fn": "decryptImport" });
    dispatchAct("keydown", event(field, { key: "a" }));
    dispatchAct("keydown", event(field, { key: "Enter" }));
    assert.deepEqual(calls, [["decryptImport"]]);
  });

  test("text-node targets, elements without a handler and image loads", () => {
    const { calls, dispatchAct, dispatchLoad } = setup();
    const row = el({ "data-click": "openSession", "data-click-pass": "id", "data-id": "s1" });
    dispatchAct("click", event({ nodeType: 3, parentElement: row }));
    dispatchAct("click", event(el({})));
    dispatchAct("click", event(null));
    dispatchLoad(event(el({ "data-onload": "imgSettled" })));
    dispatchLoad(event(el({})));
    assert.deepEqual(calls, [["openSession", "s1"], ["imgSettled"]]);
  });

  test("parseArgs", () => {
    const table = [[null, []], ["", []], ["false", [false]], ['"a", 2', ["a", 2]], ["]", []], ["1]; [2", []]];
    for (const [text, want] of table) assert.deepEqual(parseArgs(text), want, String(text));
  });
});

describe("tutorial strip gestures", () => {
  test("a drag past max(46 px, 18 % of the width) changes the step, never beyond the ends", () => {
    const table = [
      [0, -40, 390, 0], // threshold 70.2: snaps back
      [0, -80, 390, 1],
      [1, 71, 390, 0],
      [1, 70, 390, 1],
      [4, -300, 390, 4], // last step: a left drag stays
      [0, 300, 390, 0],
      [2, -46, 200, 3], // narrow strip: the 46 px floor
      [2, -45, 200, 2],
    ];
    for (const [step, dx, width, want] of table) assert.equal(swipeStep(step, dx, width, 5), want, `${step} ${dx} ${width}`);
  });

  test("resistance only past the ends", () => {
    assert.equal(dragOffset(0, 100, 390, 5), 35);
    assert.equal(dragOffset(4, -100, 390, 5), -4 * 390 - 35);
    assert.equal(dragOffset(2, -100, 390, 5), -880);
    assert.equal(dragOffset(0, -100, 390, 5), -100);
  });
});
