// The composer and the send pipeline. Stand-ins until they land: the markup's composer handlers
// do nothing yet. The guard and pruning modules load with the page for the pipeline that will use them.
import "../guard.js";
import "../prune.js";

// Turns kept verbatim when a request's history is pruned.
export const PRUNE_KEEP = 6;

const sendMsg = () => {};
const onKey = () => {};
const autogrow = () => {};

export const handlers = { sendMsg, onKey, autogrow };
