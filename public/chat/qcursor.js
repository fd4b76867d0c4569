// Which question the navigator calls current. Pure.

// count: the questions in document order; topOf(i): question i's top relative to the thread's top
// edge, growing with i; line: the reading line below that edge; atEnd: the view stands at the end
// of the thread; navAt: the question the navigator last pinned, or -1. At the end of the thread
// the view cannot move on, so the last question is current, unless the navigator pinned an
// earlier one that the end held lower on screen. Reads O(log count) tops.
export function currentQuestion(count, topOf, line, atEnd, navAt = -1) {
  if (count === 0) return 0;
  if (atEnd) return navAt >= 0 && navAt < count ? navAt : count - 1;
  let lo = 0;
  let hi = count - 1;
  if (topOf(0) > line) return 0;
  // topOf(lo) <= line throughout; the answer is the last such index.
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (topOf(mid) <= line) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}
