// A certificate authority made fresh at every start, and a certificate for 127.0.0.1 it signs.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "sandbox_impl.hpp"

namespace corvl::sandbox {

namespace {

// Throws instead of returning, so callers can go on after a check without handling a failed value.
[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("test CA: ") + what); }

// Makes a fresh P-256 key pair, which the caller owns and must free.
EVP_PKEY* new_key() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) fail("key generation failed");
  return k;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context names issuer and subject, because values such as "hash" and "keyid:always" are
  // computed from their keys and extensions.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext || !X509_add_ext(cert, ext, -1)) fail("extension");
  // The certificate took its own copy, so this one is freed here.
  X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
  X509* c = X509_new();
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial positive in DER without an extra leading byte: 0xff
  // becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
  BN_free(bn);
  // Validity starts an hour ago, so a clock running slightly behind still accepts the certificate.
  // It ends after 30 days.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 30L * 24 * 3600);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Corvelline sandbox"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // Without an issuer the certificate names itself. The subject must be filled in before this
  // point, because the issuer name is copied from it.
  X509* iss = issuer ? issuer : c;
  X509_set_issuer_name(c, X509_get_subject_name(iss));
  add_ext(c, iss, NID_subject_key_identifier, "hash");
  if (ca) {
    // A path length of 0 lets this CA sign end certificates but no further CA.
    add_ext(c, iss, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    add_ext(c, iss, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(c, iss, NID_authority_key_identifier, "keyid:always");
    add_ext(c, iss, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(c, iss, NID_key_usage, "critical,digitalSignature");
    add_ext(c, iss, NID_ext_key_usage, "serverAuth");
    // Clients match the host against these entries, and an address needs an IP entry, so the
    // common name alone would not do.
    add_ext(c, iss, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  // Signing comes last because the signature covers every field and extension set above.
  if (!X509_sign(c, issuer_key, EVP_sha256())) fail("signing failed");
  return c;
}

std::string pem_of(X509* c) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, c);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  // `data` points into the BIO's own buffer and has no terminating zero, so the text is copied by
  // length before the BIO is freed.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return out;
}

std::string pem_of(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  // No cipher and no passphrase are given, so the key is written as unencrypted PEM.
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return out;
}

}  // namespace

TestCa make_test_ca() {
  EVP_PKEY* ca_key = new_key();
  // With no issuer and its own key as the signing key, the CA certificate is self-signed. It has
  // to exist before the server certificate that names it as issuer.
  X509* ca = new_cert(ca_key, "Corvelline sandbox test CA", nullptr, ca_key, true);
  EVP_PKEY* key = new_key();
  X509* cert = new_cert(key, "127.0.0.1", ca, ca_key, false);
  TestCa out{pem_of(ca), pem_of(cert), pem_of(key)};
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);  // the CA key never leaves this function
  return out;
}

}  // namespace corvl::sandbox
