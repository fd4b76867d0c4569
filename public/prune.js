// History pruning before a request leaves the device, and its default options.

export const PRUNE_DEFAULTS = Object.freeze({
  topicShift: true,
  whitespace: true,
  requestTrim: true,
  handover: true,
  ctxPairs: 4,
});

const copyAll = (messages) => (Array.isArray(messages) ? messages.map((m) => ({ ...m })) : []);

// The trimming rules come with the vault; until then every message is sent unchanged.
export function pruneMessages(messages) {
  return copyAll(messages);
}
export function pruneForHandover(messages) {
  return copyAll(messages);
}
