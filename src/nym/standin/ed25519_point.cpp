/*
 * Decides whether 32 bytes decode to a curve point, using OpenSSL big numbers. It splits off the
 * sign bit, reads y, computes x^2 = u / v from the curve equation, and tests whether that has a
 * square root without computing the root.
 */
#include "nym/standin/ed25519_point.hpp"

#include <openssl/bn.h>

#include <algorithm>
#include <memory>

namespace corvl {

namespace {
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
Bn bn() { return Bn(BN_new()); }
// BN_dec2bn allocates the number itself when given a null pointer.
Bn bn_dec(const char* s) {
  BIGNUM* b = nullptr;
  BN_dec2bn(&b, s);
  return Bn(b);
}
}  // namespace

bool is_ed25519_point(const std::array<std::uint8_t, 32>& encoded) {
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  if (!ctx) return false;
  bool sign = (encoded[31] & 0x80) != 0;
  std::array<std::uint8_t, 32> le = encoded;
  // The top bit holds the sign of x and is not part of y.
  le[31] &= 0x7f;
  // The encoding is little-endian, while BN_bin2bn reads big-endian.
  std::reverse(le.begin(), le.end());
  Bn y(BN_bin2bn(le.data(), static_cast<int>(le.size()), nullptr));

  // p = 2^255 - 19
  Bn p = bn();
  BN_set_bit(p.get(), 255);
  BN_sub_word(p.get(), 19);
  if (!y || BN_cmp(y.get(), p.get()) >= 0) return false;

  // d = -121665 / 121666 mod p
  Bn num = bn_dec("121665"), den = bn_dec("121666"), d = bn(), inv = bn();
  BN_mod_inverse(inv.get(), den.get(), p.get(), ctx.get());
  BN_mod_mul(d.get(), num.get(), inv.get(), p.get(), ctx.get());
  // Negates d: p - d mod p.
  BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get());

  Bn y2 = bn(), u = bn(), v = bn(), one = bn(), x2 = bn();
  BN_one(one.get());
  BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get());
  BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get());
  BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get());
  BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());
  // v is never 0: d is not a square mod p.
  if (!BN_mod_inverse(inv.get(), v.get(), p.get(), ctx.get())) return false;
  BN_mod_mul(x2.get(), u.get(), inv.get(), p.get(), ctx.get());
  // Happens for y = 1, where u = 0. Zero has no negative, so a set sign bit is invalid.
  if (BN_is_zero(x2.get())) return !sign;

  // Euler's criterion: x2^((p-1)/2) == 1.
  Bn e = bn(), r = bn();
  // The exponent becomes (p - 1) / 2.
  BN_copy(e.get(), p.get());
  BN_sub_word(e.get(), 1);
  BN_rshift1(e.get(), e.get());
  BN_mod_exp(r.get(), x2.get(), e.get(), p.get(), ctx.get());
  return BN_is_one(r.get());
}

}  // namespace corvl
