// Phone drawer and the swipe rows of the conversation list; on iPhone and iPad web views the
// composer and open sheets stay above the on-screen keyboard.
export function toggleRail(force) {
  const on = typeof force === "boolean" ? force : !document.body.classList.contains("railopen");
  document.body.classList.toggle("railopen", on);
}

const W = 88;

function isPhone() {
  return document.documentElement.hasAttribute("data-phone") || window.matchMedia("(max-width: 700px)").matches;
}
const rowOf = (wrap) => wrap.querySelector(".session");
const offsetOf = (wrap) => (wrap.classList.contains("expopen") ? W : wrap.classList.contains("delopen") ? -W : 0);
function place(wrap, x, animate) {
  const row = rowOf(wrap);
  if (!row) return;
  row.style.transition = animate ? "" : "none";
  row.style.transform = x ? `translateX(${x}px)` : "";
}
function setOpen(wrap, side) {
  wrap.classList.toggle("expopen", side === "exp");
  wrap.classList.toggle("delopen", side === "del");
  place(wrap, side === "exp" ? W : side === "del" ? -W : 0, true);
}
function closeAll(except) {
  const open = document.querySelectorAll("#sessions .swipe.expopen, #sessions .swipe.delopen");
  for (const w of open) if (w !== except) setOpen(w, null);
}
function swipeOf(target) {
  const w = target && target.closest ? target.closest("#sessions .swipe") : null;
  return w && !target.closest(".swipeact") ? w : null;
}

function installSwipeRows() {
  let drag = null;
  let ignoreUntil = 0;

  document.addEventListener("touchstart", (e) => {
    if (!isPhone() || e.touches.length !== 1) return;
    const wrap = swipeOf(e.target);
    if (!wrap) return;
    closeAll(wrap);
    const t = e.touches[0];
    drag = { wrap, x0: t.clientX, y0: t.clientY, base: offsetOf(wrap), dx: 0, live: false, dead: false };
  }, { passive: true });

  document.addEventListener("touchmove", (e) => {
    if (!drag || drag.dead) return;
    const t = e.touches[0];
    const dx = t.clientX - drag.x0, dy = t.clientY - drag.y0;
    if (!drag.live) {
      if (Math.abs(dx) < 8) return;
      if (Math.abs(dy) > Math.abs(dx)) {
        drag.dead = true;
        return;
      }
      drag.live = true;
    }
    drag.dx = dx;
    place(drag.wrap, Math.max(-W, Math.min(W, drag.base + dx)), false);
  }, { passive: true });

  const endDrag = () => {
    if (!drag) return;
    const d = drag;
    drag = null;
    if (!d.live) return;
    const off = Math.max(-W, Math.min(W, d.base + d.dx));
    setOpen(d.wrap, off < -W / 2 ? "del" : off > W / 2 ? "exp" : null);
    ignoreUntil = Date.now() + 350;
  };
  document.addEventListener("touchend", endDrag, { passive: true });
  document.addEventListener("touchcancel", endDrag, { passive: true });

  // Clicks right after a drag, or on an open row, only close the rows.
  document.addEventListener("click", (e) => {
    const list = document.getElementById("sessions");
    if (!list || !list.contains(e.target) || (e.target.closest && e.target.closest(".swipeact"))) return;
    const wrap = swipeOf(e.target);
    if (Date.now() < ignoreUntil || (wrap && offsetOf(wrap) !== 0)) {
      e.stopPropagation();
      e.preventDefault();
      closeAll(null);
    }
  }, true);

  // With the drawer open, choosing a conversation or starting a new one also closes it.
  document.addEventListener("click", (e) => {
    if (!document.body.classList.contains("railopen") || !e.target.closest) return;
    if (e.target.closest("#sessions .session, .newchat")) toggleRail(false);
  });
}

function installKeyboardFit() {
  const vv = window.visualViewport;
  if (!vv || !/iPhone|iPad/.test(navigator.userAgent)) return;
  let tallest = vv.height;
  let fitted = false;
  const focusedField = () => {
    const a = document.activeElement;
    return a && /^(INPUT|TEXTAREA|SELECT)$/.test(a.tagName) ? a : null;
  };
  const fit = () => {
    tallest = Math.max(tallest, vv.height);
    const field = focusedField();
    if (field && tallest - vv.height > 60) {
      fitted = true;
      document.body.style.height = `${vv.height}px`;
      window.scrollTo(0, 0);
      for (const sheet of document.querySelectorAll(".scrim.open, .gate.open")) {
        sheet.style.top = `${vv.offsetTop}px`;
        sheet.style.height = `${vv.height}px`;
        const card = sheet.querySelector(".card, .tutcard");
        if (card) card.style.maxHeight = `${vv.height}px`;
      }
      if (field.closest(".scrim, .gate")) field.scrollIntoView({ block: "center" });
    } else if (fitted) {
      fitted = false;
      document.body.style.height = "";
      for (const sheet of document.querySelectorAll(".scrim, .gate")) {
        sheet.style.top = "";
        sheet.style.height = "";
        const card = sheet.querySelector(".card, .tutcard");
        if (card) card.style.maxHeight = "";
      }
    }
  };
  vv.addEventListener("resize", fit);
  vv.addEventListener("scroll", fit);
  document.addEventListener("focusout", () => setTimeout(fit, 250));
  window.addEventListener("orientationchange", () => {
    setTimeout(() => {
      tallest = vv.height;
      fit();
    }, 450);
  });
}

export function installDrawer() {
  installSwipeRows();
  installKeyboardFit();
}

export const handlers = { toggleRail: (force) => toggleRail(force) };
