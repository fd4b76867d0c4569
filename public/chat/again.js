// Sending a question again: the old records come out before the send runs its gates and go back
// where they were when a gate stops it, so a question is never lost.
export function sendAgain(list, start, count, send, isBusy) {
  const removed = list().splice(start, count);
  const before = list().length;
  send();
  const started = isBusy() || list().length !== before;
  if (!started) list().splice(start, 0, ...removed);
  return started;
}
