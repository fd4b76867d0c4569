// Themes and the title bar.
import { startWindowDrag } from "../backend.js";
import * as Store from "../stores.js";
import { $ } from "./ui.js";

export function markTheme(theme) {
  document.querySelectorAll("[data-theme-pick]").forEach((b) => b.classList.toggle("sel", b.dataset.themePick === theme));
}
export function applyTheme(t) {
  const theme = Store.THEMES.includes(t) ? t : "A";
  document.documentElement.setAttribute("data-theme", theme);
  Store.writeKey(Store.KEYS.theme, theme);
  markTheme(theme);
}

// A press anywhere on the title bar moves the window (its children let presses through).
export function installTitleBarDrag() {
  $("titlebar").addEventListener("mousedown", (e) => {
    if (e.button !== 0 || e.target.closest(".hamb, .chip")) return;
    e.preventDefault();
    startWindowDrag();
  });
}
