// Wiping secrets from memory before it is freed.
#pragma once
#include <openssl/crypto.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvl {

inline void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}
inline void wipe(std::vector<std::uint8_t>& v) {
  if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
  v.clear();
}

// Wipes the referenced buffer when the scope ends.
template <class T>
class WipeOnExit {
 public:
  explicit WipeOnExit(T& v) : v_(v) {}
  ~WipeOnExit() { wipe(v_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  T& v_;
};

}  // namespace corvl
