// Sending a question again: the old records come out before the send runs its gates and go back
// where they were when a gate stops it, so a question is never lost. The send learns the place the
// records held (the turns before it are the question's own history).
export function sendAgain(list, start, count, send, isBusy) {
  const removed = list().splice(start, count);
  const before = list().length;
  send(start);
  const started = isBusy() || list().length !== before;
  if (!started) list().splice(start, 0, ...removed);
  return started;
}

// The same for a send that runs later (after the terms sheet): the records are found again by
// identity; when they are gone the send runs alone.
export function sendAgainRecords(list, records, send, isBusy) {
  const start = records.length ? list().indexOf(records[0]) : -1;
  const inPlace = start >= 0 && records.every((r, k) => list()[start + k] === r);
  if (!inPlace) {
    send();
    return isBusy();
  }
  return sendAgain(list, start, records.length, send, isBusy);
}
