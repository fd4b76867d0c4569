/*
 * Fills a buffer with random bytes, then writes each byte as two hex digits, high half first.
 */
#include "account/random_token.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace corvl {

std::string random_token(std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::vector<unsigned char> buf(n);
  for (std::size_t done = 0; done < n;) {
    // RAND_bytes takes an int count, so large requests go in steps of at most 1 MiB. For n = 0 the
    // loop is skipped.
    int step = static_cast<int>(std::min<std::size_t>(n - done, 1 << 20));
    if (RAND_bytes(buf.data() + done, step) != 1) {
      std::fputs("random source failed\n", stderr);
      std::abort();
    }
    done += static_cast<std::size_t>(step);
  }
  std::string out;
  out.reserve(2 * n);
  for (unsigned char b : buf) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

}  // namespace corvl
