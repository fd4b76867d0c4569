// Which question the navigator calls current. Pure.

// tops: each question row's top relative to the thread's top edge, in document order; line: the
// reading line below that edge; atEnd: the view stands at the end of the thread; navAt: the
// question the navigator last pinned, or -1. At the end of the thread the view cannot move on,
// so the last question is current, unless the navigator pinned an earlier one that the end held
// lower on screen.
export function currentQuestion(tops, line, atEnd, navAt = -1) {
  if (tops.length === 0) return 0;
  if (atEnd) return navAt >= 0 && navAt < tops.length ? navAt : tops.length - 1;
  let cur = 0;
  tops.forEach((top, i) => {
    if (top <= line) cur = i;
  });
  return cur;
}
