// Buying credit. Stand-ins until the buy dialog lands: its opener does nothing yet, and a resumed
// page has no invoice to poll.
import { state } from "../shell/state.js";

export const TESTNET_USD = 1;
export const CARD_ON_IOS = true;

export function setTestnetBuy(on) {
  state.testnetBuy = !!on;
}

// After a pause: look at a pending invoice again (none yet).
export function invoiceCheck() {}

const openBuy = () => {};

export const handlers = { openBuy };
