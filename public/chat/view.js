// The conversation view: the thread's rows, the answer being typed out, pictures and attachments,
// and the footer's status and price.
import { Backend } from "../backend.js";
import { formatCorvl, formatTokens, billingNotes, billingDetail } from "../billing.js";
import { numeric } from "../values.js";
import { mdHtml } from "../markdown.js";
import { esc, auditDiv, xferDiv } from "../helpers.js";
import * as Store from "../stores.js";
import { state } from "../shell/state.js";
import { $ } from "../shell/ui.js";
import { setStatus } from "../shell/status.js";
import { emptyConnectingHTML, emptyLogoHTML, startConnType, endBoot } from "../route/connecting.js";
import { sizeText } from "../attachments/files.js";
import { linkify, imgSrc, imgExt, b64OrEmpty } from "./linkify.js";
import { createStreamRenderer } from "./stream.js";
import { createAnswerWriter } from "./answerdom.js";
import { CURSOR, phaseInner } from "./phase.js";
import { scroll, placeView, setTop, scheduleQSync, imgSettled, installScrollModel, qNav, scrollToBottom } from "./scroll.js";
import { installMenuClose } from "./picker.js";

export function setPrice(usage) {
  const u = usage && typeof usage === "object" ? usage : null;
  if (!u || !u.billing) {
    setStatus(u ? formatTokens(u) || "done" : "done");
    return;
  }
  const price = numeric(u.billing.priceCorvl) || 0;
  const tokens = formatTokens(u);
  $("price").textContent = `${price === 0 ? "free" : `${formatCorvl(price)} CORVL`}${tokens ? ` · ${tokens}` : ""}`;
  $("price").title = billingDetail(u.billing);
  $("priceNote").textContent = billingNotes(u.billing);
}

export function threadFollowInit() {
  state.devCost = Store.devCostStored();
  installScrollModel();
  installMenuClose();
}

const num = (v) => (typeof v === "number" && Number.isFinite(v) ? v : Number(v) || 0);
const plainHtml = (text) => linkify(esc(text ?? ""));

export function uploadOverlay(u) {
  const cancel = `<button class="btn" type="button" data-click="cancelUpload">✕ cancel</button>`;
  if (u.phase === "chunk") return `<div class="upovl">${cancel}<b>◈</b><span>splitting file into chunks</span><span>${num(u.chunks) || 1} chunks</span></div>`;
  const pct = Math.round(num(u.pct) * 100);
  const kbps = Math.round(num(u.kbps));
  const chunks = num(u.chunks);
  const sub = chunks > 1 ? `chunk ${num(u.chunkIndex)} / ${chunks} · ${kbps} KB/s` : `${kbps} KB/s`;
  return `<div class="upovl">${cancel}<b>${pct}%</b><span>↑ uploading over the mixnet</span><small>${sub}</small><div class="upbar"><i style="width:${pct}%"></i></div></div>`;
}

export function uploadHtml(u) {
  const pct = Math.round(num(u.pct) * 100);
  return `<div class="upbar"><i style="width:${pct}%"></i></div><div class="diag">↑ uploading over the mixnet · ${pct}% · ${Math.round(num(u.kbps))} KB/s</div>`;
}


export function attHtml(att, up) {
  const mime = typeof att.mimeType === "string" ? att.mimeType : "";
  let inner;
  if (att.thumb) {
    inner = `<img class="attimg" alt="attachment" src="data:image/jpeg;base64,${b64OrEmpty(att.thumb)}" data-onload="imgSettled">`;
  } else {
    const icon = mime === "application/pdf" ? "📄" : mime.startsWith("image/") ? "🖼" : "📝";
    inner = `<span class="attcard"><span>${icon}</span><span>${esc(att.name || "file")}</span><span>${esc(mime)} · ${sizeText(att.size)}</span></span>`;
  }
  const ask = att.missing ? `<div class="diag">not held here any more — attach it again</div>` : "";
  return `<div class="attwrap${up ? " up" : ""}">${inner}${up ? uploadOverlay(up) : ""}${ask}</div>`;
}

export function imagesHtml(images, mi) {
  return images
    .map((pic, pi) => {
      let html =
        `<div class="fig" data-click="toggleImgOvl" data-click-pass="event"><img alt="generated image" loading="eager" src="${imgSrc(pic)}" data-onload="imgSettled">` +
        `<div class="ovl"><button class="btn primary savebtn" type="button" data-click="saveImgTap" data-click-pass="event" data-stop data-mi="${mi}" data-pi="${pi}">⬇ <span>download</span></button></div></div>`;
      if (state.modelKind === "image" && b64OrEmpty(pic?.data)) {
        const editing = state.editTarget && state.editTarget.mi === mi && state.editTarget.i === pi;
        html += `<div class="acts"><button class="btn" type="button" data-click="iterateImg" data-args="[${mi},${pi}]">${editing ? "✓ Editing this image — describe the change below · tap to cancel" : "✎ Iterate / edit this image"}</button></div>`;
      }
      return html;
    })
    .join("");
}

function dismissedHtml(m, mi) {
  const head = `<b>✕ dismissed</b>`;
  // Until the request is known to have left, the Dismiss may still keep it from being sent.
  if (m.streaming && !m.left) return `<div class="note">${head} — stopping it before it is sent…</div>`;
  if (m.streaming) return `<div class="note">${head} — already billed. The answer will appear here, collapsed, when it arrives.</div>`;
  if (m.notSent)
    return `<div class="note">${head} — not sent, nothing billed.</div><div class="acts"><button class="btn" type="button" title="Sends the same question now" data-click="retrieveMsg" data-args="${mi}">↻ Send again</button></div>`;
  if (m.dismissFailed)
    return `<div class="note">${head} — already billed. The reply wasn’t retrieved.</div><div class="acts"><button class="btn" type="button" title="Fetches the same answer again — no second charge" data-click="retrieveMsg" data-args="${mi}">↻ Retrieve</button></div>`;
  const what = Array.isArray(m.images) && m.images.length ? "picture" : "answer";
  const paid = num(m.paidCorvl) > 0 ? ` · ${esc(formatCorvl(num(m.paidCorvl)))} CORVL` : "";
  return `<div class="note">${head}</div><div class="note">🖼 ${what} arrived after dismiss — <b>already billed</b>${paid}</div><div class="acts"><button class="btn" type="button" data-click="showDismissed" data-args="${mi}">Show</button></div>`;
}

// Incremental renderers of streaming answers, and the markup of finished texts, by message record.
const streams = new WeakMap();
const finished = new WeakMap();

// An answer's Markdown, or a question's or error's plain text, as last made for this text.
function textHtml(m) {
  const known = finished.get(m);
  if (known && known.text === m.text && known.role === m.role) return known.html;
  const html = m.role === "ai" ? mdHtml(m.text) : plainHtml(m.text);
  finished.set(m, { text: m.text, role: m.role, html });
  return html;
}

function answerHtml(m) {
  if (m.streaming && !m.text) return `<div class="mixphase" id="mixphase">${phaseInner()}</div>`;
  if (m.streaming) return mdHtml(m.text, CURSOR);
  return textHtml(m);
}

export function bodyHtml(m, mi) {
  if (m.role === "ai" && m.dismissed && (m.streaming || m.dismissFailed || m.notSent || m.collapsed)) return dismissedHtml(m, mi);
  let html;
  if (m.role === "ai") html = answerHtml(m);
  else if (m.streaming && !m.text) html = `<div class="mixphase" id="mixphase">${phaseInner()}</div>`;
  else html = m.streaming ? plainHtml(m.text) + CURSOR : textHtml(m);
  if (m.att) html += attHtml(m.att, m.uploading);
  else if (m.uploading) html += uploadHtml(m.uploading);
  if (Array.isArray(m.images) && m.images.length) html += imagesHtml(m.images, mi);
  if (m.role === "ai" && m.dismissed && !m.collapsed && !m.streaming) html += `<div class="note">arrived after dismiss — already billed</div>`;
  return html;
}

const roleOf = (m) => (m.role === "you" || m.role === "err" ? m.role : "ai");

// A row's content inside its element.
function rowInner(m, mi) {
  const role = roleOf(m);
  const label = role === "you" ? "you" : role === "err" ? "error" : "corvl";
  const model = role === "ai" && m.model ? `<small>${esc(m.model)}</small>` : "";
  let extra = "";
  if (role === "you" && m.editRef) extra += `<div class="note">✎ edits the selected picture</div>`;
  if (role === "ai" && m.note) extra += `<div class="note${m.noteKind === "rust" ? " rust" : ""}">${esc(m.note)}</div>`;
  if (role === "ai" && m.priceNote) extra += `<div class="note rust">${esc(m.priceNote)}</div>`;
  if (state.devCost && role === "ai" && m.audit) extra += auditDiv(m.audit);
  if (state.devCost && role === "you" && m.xfer) extra += xferDiv(m.xfer);
  if (role === "err" && m.retry) extra += `<div class="acts"><button class="btn" type="button" data-click="retryMsg" data-args="${mi}">↻ Retry</button></div>`;
  // While the question's file uploads, its overlay's cancel is the one control.
  const uploading = role === "ai" && !!state.messages[mi - 1]?.uploading;
  if (role === "ai" && m.streaming && !m.dismissed && !uploading)
    extra += `<div class="acts"><button class="btn" type="button" data-click="cancelMsg" data-args="${mi}">✕ Dismiss</button>${m.img && m.left ? "<span>billing has started — this only stops the wait</span>" : ""}</div>`;
  if (role === "ai" && !m.streaming && m.canResend)
    extra += `<div class="acts"><button class="btn" type="button" title="Send the same question again with the currently selected model" data-click="resendMsg" data-args="${mi}">↻ Resend</button></div>`;
  return `<div class="lbl">${label}${model}</div><div class="body" id="mb${mi}">${bodyHtml(m, mi)}</div>${extra}`;
}

const rowHtml = (m, mi) => `<div class="msg ${roleOf(m)}" data-mi="${mi}">${rowInner(m, mi)}</div>`;

// Rows this far from the end are drawn as empty stand-ins and filled once they come near the
// view: opening a long conversation builds the rows it shows, not the whole thread.
const FULL_ROWS = 40;
const NEAR_PX = 1500;
const standInHtml = (m, mi) => `<div class="msg ${roleOf(m)}" data-mi="${mi}" data-later></div>`;
const mayWait = (m, mi, n) => mi < n - FULL_ROWS && !m.streaming && !m.dismissed && !m.uploading;

// The rows as last drawn, so a redraw replaces only the rows whose markup changed; `full` tells
// the rows drawn with their content from the stand-ins, `msgs` the records they were drawn from.
let drawn = { html: [], els: [], full: [], msgs: [] };

let nearView = null;
function watchStandIns(rows) {
  if (!nearView) nearView = new IntersectionObserver(fillNear, { root: $("thread"), rootMargin: `${NEAR_PX}px 0px` });
  for (const row of rows) if (row.hasAttribute("data-later")) nearView.observe(row);
}

// Fills the stand-ins that came near the view. Rows above the view push the reader's text down as
// they grow, so the view moves by as much: what was on screen stays, be it the end, the pinned
// question or where the reader scrolled to.
function fillNear(entries) {
  const t = $("thread");
  const rows = entries.filter((e) => e.isIntersecting).map((e) => e.target);
  for (const row of rows) nearView.unobserve(row);
  const due = rows.filter((row) => row.hasAttribute("data-later") && drawn.els[Number(row.dataset.mi)] === row);
  if (!due.length) return;
  const edge = t.getBoundingClientRect().top;
  const above = due.map((row) => (row.getBoundingClientRect().bottom <= edge ? row.offsetHeight : null));
  for (const row of due) {
    const mi = Number(row.dataset.mi);
    const m = state.messages[mi];
    row.removeAttribute("data-later");
    row.innerHTML = rowInner(m, mi);
    drawn.html[mi] = rowHtml(m, mi);
    drawn.full[mi] = true;
  }
  let grew = 0;
  due.forEach((row, i) => {
    if (above[i] !== null) grew += row.offsetHeight - above[i];
  });
  if (grew) setTop(t, t.scrollTop + grew);
}

function drawRows(col) {
  const msgs = state.messages;
  const n = msgs.length;
  const { html: was, els, full: wasFull, msgs: wasMsgs } = drawn;
  const intact = els.length === col.childElementCount && (!els.length || (els[0] === col.firstElementChild && els.at(-1) === col.lastElementChild));
  // A record already drawn with its content keeps it; of the others only those far from the end wait.
  const full = msgs.map((m, mi) => !mayWait(m, mi, n) || (intact && !!wasFull[mi] && wasMsgs[mi] === m));
  const html = msgs.map((m, mi) => (full[mi] ? rowHtml(m, mi) : standInHtml(m, mi)));
  const keep = Math.min(html.length, was.length);
  let changed = 0;
  if (intact) for (let i = 0; i < keep; i++) if (html[i] !== was[i]) changed++;
  if (!intact || changed > keep / 2) {
    nearView?.disconnect();
    col.innerHTML = html.join("");
    drawn = { html, els: [...col.children], full, msgs: [...msgs] };
    watchStandIns(drawn.els);
    return;
  }
  const made = [];
  for (let i = 0; i < keep; i++) {
    if (html[i] === was[i]) continue;
    nearView?.unobserve(els[i]);
    els[i].insertAdjacentHTML("afterend", html[i]);
    const el = els[i].nextElementSibling;
    els[i].remove();
    els[i] = el;
    made.push(el);
  }
  for (const el of els.splice(html.length)) {
    nearView?.unobserve(el);
    el.remove();
  }
  if (html.length > keep) {
    col.insertAdjacentHTML("beforeend", html.slice(keep).join(""));
    for (let el = els.length ? els.at(-1).nextElementSibling : col.firstElementChild; el; el = el.nextElementSibling) {
      els.push(el);
      made.push(el);
    }
  }
  watchStandIns(made);
  drawn = { html, els, full, msgs: [...msgs] };
}

export function renderThread() {
  const t = $("thread");
  const col = $("threadCol");
  if (state.messages.length === 0) {
    nearView?.disconnect();
    drawn = { html: [], els: [], full: [], msgs: [] };
    $("qnav").classList.add("hidden");
    $("scrollDown").classList.add("hidden");
    t.classList.add("threadEmpty");
    if (state.mixOn && !state.mixConnected) {
      if (!$("connCons")) {
        col.innerHTML = emptyConnectingHTML();
        startConnType();
      }
      return;
    }
    col.innerHTML = emptyLogoHTML();
    endBoot(600);
    return;
  }
  t.classList.remove("threadEmpty");
  endBoot(0);
  const before = t.scrollTop;
  drawRows(col);
  placeView(before);
}

// Only the last answer's body changes per slice, and of it only the unfinished line.
export function updateStreaming() {
  const mi = state.messages.length - 1;
  const m = state.messages[mi];
  const body = m && m.role === "ai" ? $(`mb${mi}`) : null;
  if (!body || m.dismissed || !m.streaming || !m.text) {
    if (body && m) body.innerHTML = bodyHtml(m, mi);
    else renderThread();
    if (body) placeView();
    return;
  }
  let s = streams.get(m);
  if (!s || s.fed > m.text.length || !s.writer.live(body)) {
    s = { r: createStreamRenderer(), fed: 0, writer: createAnswerWriter(body) };
    streams.set(m, s);
  }
  s.r.push(m.text.slice(s.fed));
  s.fed = m.text.length;
  s.writer.apply(s.r.take(), s.r.partial(CURSOR));
  placeView();
}

function toggleImgOvl(e) {
  const fig = e.target.closest(".fig");
  if (!fig) return;
  fig.classList.toggle("open");
  const btn = fig.querySelector(".savebtn");
  if (btn) btn.innerHTML = `⬇ <span>download</span>`;
}

// A save dialog is open: one at a time, so a press meanwhile does nothing.
let saveOpen = false;

async function saveImgTap(e) {
  const btn = e.target.closest(".savebtn");
  if (!btn || saveOpen) return;
  const mi = Number(btn.getAttribute("data-mi"));
  const pi = Number(btn.getAttribute("data-pi"));
  const pic = state.messages[mi]?.images?.[pi];
  if (!pic) return;
  const name = `corvl-image-${pi + 1}.${imgExt(pic)}`;
  saveOpen = true;
  try {
    const path = await Backend.saveImage(b64OrEmpty(pic.data), name);
    if (!path) return;
    setStatus(`saved: ${path}`);
    btn.innerHTML = `✓ <span>Downloaded</span>`;
    setTimeout(() => btn.closest(".fig")?.classList.remove("open"), 1200);
  } catch (err) {
    setStatus(`save failed: ${err && err.message ? err.message : String(err)}`);
    btn.innerHTML = `<span>save failed</span>`;
  } finally {
    saveOpen = false;
  }
}

export const handlers = { toggleImgOvl, saveImgTap, imgSettled, qNav, scrollToBottom };
export { scroll, scheduleQSync };
