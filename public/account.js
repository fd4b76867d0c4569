// The account dialog's pure parts: error texts, the server choice and the markup of every view.
// The page script owns the state and the core calls; these functions only read what they are given.
import { esc, escAttr, corvlLine } from "./helpers.js";
import { formatCorvl } from "./billing.js";

export const HELD_PREFIX = "HELD_CREDIT";

// A rejected core call carries a text; a thrown Error its message.
export function errorText(e) {
  return e && typeof e.message === "string" ? e.message : String(e);
}
export const isHeldCredit = (e) => errorText(e).startsWith(HELD_PREFIX);
export const heldMsg = (e) => errorText(e).replace(/^HELD_CREDIT:\s*/, "");

export function phraseWordCount(phrase) {
  const t = String(phrase ?? "").trim();
  return t ? t.split(/\s+/).length : 0;
}

// Which entry of the built-in list the current server is, and whether the manual field shows.
export function serverChoice(server, known, serverCustom, same) {
  const cur = server || "";
  const list = Array.isArray(known) ? known : [];
  const knownIdx = cur ? list.findIndex((k) => same(k.address, cur)) : -1;
  const custom = !!serverCustom || (cur !== "" && knownIdx < 0) || list.length === 0;
  return { cur, knownIdx, custom };
}

const OFF_ASSIST = 'autocomplete="off" autocorrect="off" autocapitalize="off" spellcheck="false"';

export function serverControlsHtml({ server, known, serverCustom, sameServer }) {
  const { cur, knownIdx, custom } = serverChoice(server, known, serverCustom, sameServer);
  const list = Array.isArray(known) ? known : [];
  let opts = !custom && knownIdx < 0 ? '<option value="" disabled selected>Choose a server…</option>' : "";
  list.forEach((k, i) => {
    opts += `<option value="k${i}"${!custom && i === knownIdx ? " selected" : ""}>${esc(k.name)}</option>`;
  });
  opts += `<option value="__custom__"${custom ? " selected" : ""}>Custom / manual…</option>`;
  let html = `<div class="srvbox"><select id="srvSelect" data-change="srvSelected" data-change-pass="value">${opts}</select>`;
  if (custom) {
    const prefill = cur && knownIdx < 0 ? cur : "";
    html +=
      `<input id="srvInput" type="text" placeholder="id.enc@gateway — from your corvl-server" value="${escAttr(prefill)}" ${OFF_ASSIST}>` +
      `<button class="btn" type="button" data-click="saveServer">Save server</button>`;
  }
  return `${html}</div>`;
}

export function restoreFormHtml({ canScan }) {
  return (
    `<textarea id="restorePhrase" class="phrasein" rows="3" placeholder="Enter your 24-word recovery phrase" ${OFF_ASSIST}></textarea>` +
    `<div class="btnrow"><button class="btn primary" type="button" data-click="doAccountRestore">Restore</button>` +
    (canScan ? `<button class="btn" type="button" data-click="startQrScan">Scan QR</button>` : "") +
    `<button class="btn" type="button" data-click="backFromRestore">Cancel</button></div>`
  );
}

const STATUS = '<div class="status" id="acctStatus"></div>';
const warn = (text) => `<p class="warn">${text}</p>`;
const btn = (label, fn, { cls = "", args } = {}) =>
  `<button class="btn${cls ? ` ${cls}` : ""}" type="button" data-click="${fn}"${args ? ` data-args="${args}"` : ""}>${label}</button>`;
const row = (...buttons) => `<div class="btnrow">${buttons.join("")}</div>`;

const HELD_RESTORE_TEXT =
  "This device still holds un-redeemed ecash (bearer money — not recoverable from a seed). Restoring another account discards it. Redeem it first, or confirm to discard.";
const HELD_CREATE_TEXT =
  "This device still holds un-redeemed ecash (bearer money — not recoverable from a seed). Creating an account discards it. Redeem it first, or confirm to discard.";

const confirmRestoreHtml = () =>
  warn(HELD_RESTORE_TEXT) +
  row(btn("Discard held &amp; restore", "doAccountRestore", { cls: "primary", args: "true" }), btn("Cancel", "cancelAcctView"));

function badge(n, done) {
  return `<span class="badge${done ? " done" : ""}">${done ? "✓" : n}</span>`;
}

// No account yet: the two steps. A create or restore refused for held coins asks here too.
function firstRunHtml(st) {
  const serverSet = !!st.server;
  let step2 = "";
  if (st.acctView === "confirmRestore") step2 = confirmRestoreHtml();
  else if (st.acctView === "confirmNew")
    step2 =
      warn(HELD_CREATE_TEXT) +
      row(btn("Discard held &amp; create", "doAccountNew", { cls: "primary", args: "true" }), btn("Cancel", "cancelAcctView"));
  else
    step2 =
      row(btn("Create new account", "doAccountNew", { cls: "primary" }), btn("Restore from phrase", "showRestore")) +
      (st.acctView === "restore" ? restoreFormHtml(st) : "");
  return (
    `<p class="lead">Two quick steps before you can chat:</p>` +
    `<div class="astep">${badge(1, serverSet)}<div class="tx"><b>Set your server</b>` +
    `<small>pick the official server, or enter one manually · ` +
    (serverSet ? `<span class="ok">set</span>` : `<span class="bad">not set</span>`) +
    `</small></div></div>` +
    serverControlsHtml(st) +
    `<div class="astepblock${serverSet ? "" : " dim"}">` +
    (serverSet ? "" : `<p class="warn">↑ set your server first</p>`) +
    `<div class="astep">${badge(2, false)}<div class="tx"><b>Create your account</b>` +
    `<small>a 24-word recovery phrase — the only thing you must keep: it is the only way back to your balance</small></div></div>` +
    step2 +
    `</div>` +
    STATUS
  );
}

// 16 px line drawings in the current colour.
const svg = (d) =>
  `<svg width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${d}</svg>`;
const ICONS = {
  server: svg('<circle cx="8" cy="8" r="6"/><path d="M2 8h12M8 2c2 2 2 10 0 12M8 2c-2 2-2 10 0 12"/>'),
  phrase: svg('<circle cx="5" cy="8" r="3"/><path d="M8 8h6M12 8v2.5M14 8v2"/>'),
  restore: svg('<path d="M8 2v8M5 7l3 3 3-3M3 13h10"/>'),
  migrate: svg('<rect x="4.5" y="1.5" width="7" height="13" rx="1.5"/><path d="M7 12.5h2"/>'),
  credit: svg('<path d="M13 8a5 5 0 1 1-1.5-3.6M13 2.5V5h-2.5"/>'),
  danger: svg('<path d="M8 2 1.5 13.5h13z"/><path d="M8 6.5v3.5M8 12v.01"/>'),
};

const LANDING = [
  ["Setup", [["server", "Server", "corvl-server rendezvous"]]],
  ["Keys &amp; devices", [
    ["phrase", "Recovery phrase", "show &amp; copy the 24 words"],
    ["restore", "Restore account", "from phrase or QR"],
    ["migrate", "Move to another device", "redeem &amp; hand over"],
  ]],
  ["Credit", [["credit", "Credit", "check for credit · redeem device-held coins"]]],
  ["Danger zone", [["danger", "New account / Delete", "abandons this balance"]], "bad"],
];

export const PAGE_TITLES = {
  server: "Server",
  phrase: "Recovery phrase",
  restore: "Restore account",
  migrate: "Move to another device",
  credit: "Credit",
  danger: "Danger zone",
};

function identityHtml(st) {
  const { account, balance, held } = st;
  return (
    `<div class="idcard"><div class="fp">${esc(account.fingerprint)}</div>` +
    `<div class="idsub">session #${esc(String(account.sessionIndex))} · fingerprint</div>` +
    `<div class="idbal">${esc(corvlLine(balance))}</div>` +
    (held > 0
      ? `<div class="idsub">${esc(formatCorvl(held))} held · ${esc(formatCorvl(Math.max(0, balance - held)))} in session</div>`
      : "") +
    `</div>`
  );
}

function landingHtml(st) {
  let html = identityHtml(st);
  for (const [label, rows, look] of LANDING) {
    html += `<div class="grp${look ? ` ${look}` : ""}">${label}</div>`;
    for (const [page, title, sub] of rows) {
      const tail =
        page === "server"
          ? st.server ? `<span class="pill ok">set</span>` : `<span class="pill bad">not set</span>`
          : `<span class="chev">›</span>`;
      html +=
        `<button class="mrow" type="button" data-click="acctNav" data-click-pass="this" data-page="${page}">` +
        `<span class="ic t-${page}">${ICONS[page]}</span><span class="tx"><b>${title}</b><small>${sub}</small></span>${tail}</button>`;
    }
  }
  return html + STATUS;
}

function phraseHtml(st) {
  if (st.acctPhrase) {
    return (
      `<p class="lead">Write these ${phraseWordCount(st.acctPhrase)} words down. Anyone with them can spend your balance.</p>` +
      `<pre class="phrase">${esc(st.acctPhrase)}</pre>` +
      row(`<button class="btn" type="button" id="copyPhraseBtn" data-click="copyPhrase">⧉ Copy phrase</button>`)
    );
  }
  return (
    `<p class="lead">These 24 words are the only way back to your balance. Anyone with them can spend it — write them down, never photograph them.</p>` +
    row(btn("Show recovery phrase", "doAccountReveal", { cls: "primary" }))
  );
}

function restorePageHtml(st) {
  if (st.acctView === "confirmRestore") return confirmRestoreHtml();
  return `<p class="lead">Enter or scan a 24-word recovery phrase to restore that account on this device.</p>` + restoreFormHtml(st);
}

function dangerHtml(st) {
  if (st.acctView === "confirmNew")
    return (
      warn("A new account ABANDONS any balance on the current one. Sure?") +
      row(btn("Yes, overwrite", "doAccountNew", { cls: "primary", args: "true" }), btn("Cancel", "cancelAcctView"))
    );
  if (st.acctView === "confirmDelete")
    return (
      warn(
        "Deleting wipes the recovery phrase AND any coins still held on this device (bearer money — not recoverable). Redeem them first, or use “Move to another device”. Sure?",
      ) + row(btn("Yes, delete", "doAccountDelete", { cls: "primary", args: "true" }), btn("Cancel", "cancelAcctView"))
    );
  return (
    `<p class="lead">These abandon or wipe this account. Your balance is only recoverable via the 24-word phrase — keep it before you do either.</p>` +
    row(btn("Create new account", "askNew"), btn("Delete account", "doAccountDelete", { cls: "danger" }))
  );
}

const PAGES = {
  server: (st) => `<p class="lead">Pick the official server, or paste one from your corvl-server.</p>` + serverControlsHtml(st),
  phrase: phraseHtml,
  restore: restorePageHtml,
  danger: dangerHtml,
};

// The wallet is on this device but the system keyring holding its key is locked: the account is
// there, so nothing offers to create or restore one.
export const KEYRING_LOCKED_LINE = "account locked — unlock the system keyring";
function keyringLockedHtml() {
  return (
    `<p class="lead"><b>Your account is on this device, but its key store is locked.</b></p>` +
    `<p class="lead">The wallet with your recovery phrase and your credit is kept encrypted; its key lives in the ` +
    `system keyring, which is locked right now. Unlock the keyring (your login keyring) — the account and its ` +
    `balance come back here by themselves. Nothing is lost, and no new account is needed.</p>` +
    STATUS
  );
}

// The wallet file could not be read and was moved aside: the account line names the newest kept
// copy, the dialog every kept copy's full path (newest first). The device's coins may be only there.
export const baseName = (path) => String(path).split("/").pop();
export const walletKeptLine = (paths) =>
  `wallet file unreadable — kept as ${baseName(paths[0])}${paths.length > 1 ? ` and ${paths.length - 1} more` : ""}` +
  ` · open Account & recovery`;
const codes = (paths) => paths.map((p) => `<code>${esc(p)}</code>`).join(", ");
const walletKeptHtml = (paths) =>
  warn(
    paths.length === 1
      ? `<b>The wallet file on this device could not be read.</b> It was moved aside, not written over, and kept as ` +
          `${codes(paths)}. Coins held on this device may be only in that file: keep it. Restoring your ` +
          `account from its recovery phrase brings back your session balance.`
      : `<b>The wallet file on this device could not be read.</b> It was moved aside, not written over, each time: ` +
          `the kept copies are ${codes(paths)}. Coins held on this device may be only in those files: keep them. ` +
          `Restoring your account from its recovery phrase brings back your session balance.`,
  );

// What the dialog shows for the given state: the header form, the sub-page title and the body.
// `st.pages` may add the renderers of further pages (credit, migration).
export function accountView(st) {
  if (st.locked) return { sub: false, title: "", html: keyringLockedHtml() };
  // With an account again, only the credit page names the kept copies.
  if (!st.account) return { sub: false, title: "", html: (st.walletKept ? walletKeptHtml(st.walletKept) : "") + firstRunHtml(st) };
  if (st.acctPage === null || st.acctPage === undefined) return { sub: false, title: "", html: landingHtml(st) };
  const pages = { ...PAGES, ...(st.pages || {}) };
  const name = Object.hasOwn(PAGE_TITLES, st.acctPage) ? st.acctPage : "server";
  const render = pages[name] || (() => "");
  return { sub: true, title: PAGE_TITLES[name], html: render(st) + STATUS };
}

// Writes a text to the clipboard (failures ignored); the button reads "Copied ✓" for 1500 ms.
export function copyText(text, button, { clipboard = globalThis.navigator?.clipboard, later = setTimeout } = {}) {
  if (text && clipboard && typeof clipboard.writeText === "function") {
    try {
      Promise.resolve(clipboard.writeText(text)).catch(() => {});
    } catch {
      /* no clipboard: nothing to do */
    }
  }
  if (!button) return;
  const d = button.dataset;
  if (!("copyLabel" in d)) d.copyLabel = button.textContent;
  const gen = (d.copyGen = String(Number(d.copyGen || 0) + 1));
  button.textContent = "Copied ✓";
  later(() => {
    if (d.copyGen !== gen) return;  // a later click owns the label
    button.textContent = d.copyLabel;
    delete d.copyLabel;
    delete d.copyGen;
  }, 1500);
}
