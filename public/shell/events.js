// Event delegation: one listener per event type runs the handler the markup names.
import { createDispatcher } from "../helpers.js";
import { paintFlat, syncRowTint } from "./settings.js";

export function installEventDispatch(table) {
  const { dispatchAct, dispatchLoad } = createDispatcher(table);
  for (const type of ["click", "change", "input", "keydown"]) {
    document.addEventListener(type, (e) => dispatchAct(type, e));
  }
  document.addEventListener("load", dispatchLoad, true);
  document.addEventListener("input", (e) => {
    if (e.target.classList?.contains("flat")) paintFlat(e.target);
  });
  document.addEventListener("change", (e) => {
    if (e.target.classList?.contains("sw")) syncRowTint();
  });
}
