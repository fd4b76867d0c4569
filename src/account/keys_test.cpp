/*
 * Checks phrase encoding, key derivation and request signing, with small helpers that convert hex
 * and build phrases of repeated words. Published vectors fix the standard formats: mnemonic, seed,
 * signature and PEM. Secrets rebuilt by hand and pinned keys fix this program's own derivation,
 * which no standard covers. Generated phrases are random, so they are tested by deriving from them
 * again, and request signatures by verifying them over a message put together separately.
 */
#include "account/keys.hpp"

#include <gtest/gtest.h>

#include <set>

#include "account/bip39.hpp"
#include "common/base64.hpp"

namespace corvl {
namespace {

// Reads two hex digits per byte. An odd last digit is dropped, and an empty string gives no bytes,
// as the first RFC 8032 message needs.
std::vector<std::uint8_t> unhex(std::string_view h) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

std::string hex(std::span<const std::uint8_t> b) {
  std::string s;
  char buf[3];
  for (auto x : b) {
    std::snprintf(buf, sizeof buf, "%02x", x);
    s += buf;
  }
  return s;
}

// Joins n copies of w and then last, so the phrase has n + 1 words: repeat("abandon", 11, "about")
// has 12.
std::string repeat(const std::string& w, int n, const std::string& last) {
  std::string s;
  for (int i = 0; i < n; ++i) s += w + " ";
  return s + last;
}

// The reference vectors of the BIP-39 standard (passphrase "TREZOR").
TEST(Bip39, ReferenceVectors) {
  struct {
    const char* entropy;
    std::string phrase;
    const char* seed;
  } cases[] = {
      {"00000000000000000000000000000000", repeat("abandon", 11, "about"),
       "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c92f2cf141630c7a3c4ab7c81b2f001698e7463b04"},
      {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f", "legal winner thank year wave sausage worth useful legal winner thank yellow",
       "2e8905819b8723fe2c1d161860e5ee1830318dbf49a83bd451cfb8440c28bd6fa457fe1296106559a3c80937a1c1069be3a3a5bd381ee6260e8d9739fce1f607"},
      {"80808080808080808080808080808080", "letter advice cage absurd amount doctor acoustic avoid letter advice cage above",
       "d71de856f81a8acc65e6fc851a38d4d7ec216fd0796d0a6827a3ad6ed5511a30fa280f12eb2e47ed2ac03b5c462a0358d18d69fe4f985ec81778c1b370b652a8"},
      {"ffffffffffffffffffffffffffffffff", repeat("zoo", 11, "wrong"),
       "ac27495480225222079d7be181583751e86f571027b0497b5b5d11218e0a8a13332572917f0f8e5a589620c6f15b11c61dee327651a14c34e18231052e48c069"},
      {"000000000000000000000000000000000000000000000000", repeat("abandon", 17, "agent"),
       "035895f2f481b1b0f01fcf8c289c794660b289981a78f8106447707fdd9666ca06da5a9a565181599b79f53b844d8a71dd9f439c52a3d7b3e8a79c906ac845fa"},
      {"0000000000000000000000000000000000000000000000000000000000000000", repeat("abandon", 23, "art"),
       "bda85446c68413707090a52022edd26a1c9462295029f2e60cd7c4f2bbd3097170af7a4d73245cafa9c3cca8d561a7c3de6f5d4a10be8ed2a5e608d68f92fcc8"},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", repeat("zoo", 23, "vote"),
       "dd48c104698c30cfe2b6142103248622fb7bb0ff692eebb00089b32d22484e1613912f0a5b694407be899ffd31ed3992c456cdf60f5d4564b8ba3f05a69890ad"},
      {"9e885d952ad362caeb4efe34a8e91bd2", "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic",
       "274ddc525802f7c828d8ef7ddbcdc5304e87ac3535913611fbbfa986d0c9e5476c91689f9c8a54fd55bd38606aa6a8595ad213d4c9c9f9aca3fb217069a41028"},
      {"f585c11aec520db57dd353c69554b21a89b20fb0650966fa0a9d6f74fd989d8f",
       "void come effort suffer camp survey warrior heavy shoot primary clutch crush open amazing screen patrol group "
       "space point ten exist slush involve unfold",
       "01f5bced59dec48e362f2c45b5de68b9fd6c92c6634f44d6d40aab69056506f0e35524a518034ddc1192e1dacd32c1ed3eaa3c3b131c88ed8e7e54c49a5d0998"},
  };
  for (const auto& c : cases) {
    // Each vector is checked in both directions and through to the seed. In the first, 16 zero
    // bytes leave the last word with 7 zero bits and the checksum bits 0011, so index 3, which is
    // "about".
    auto entropy = unhex(c.entropy);
    EXPECT_EQ(bip39_phrase(entropy), c.phrase);
    EXPECT_EQ(bip39_entropy(c.phrase), entropy) << c.phrase;
    EXPECT_EQ(hex(bip39_seed(c.phrase, "TREZOR")), c.seed) << c.phrase;
  }
  // Both ends and one entry between them are checked, which catches a list that is shifted or cut
  // short.
  EXPECT_EQ(bip39_words().front(), "abandon");
  EXPECT_EQ(bip39_words()[1337], "poet");
  EXPECT_EQ(bip39_words().back(), "zoo");
}

TEST(Bip39, RefusesBadCountsWordsAndChecksums) {
  std::string valid12 = repeat("abandon", 11, "about");
  EXPECT_TRUE(bip39_valid(valid12));
  // Of the cases without a note, "About" fails because the lookup is case-sensitive, the empty
  // string counts as one empty word, the leading blank makes 13 pieces, and 27 words divide by
  // three but exceed 24.
  for (const std::string& bad : {repeat("abandon", 11, "abandon"),  // checksum
                                 repeat("abandon", 22, "art"),      // 23 words
                                 repeat("abandon", 10, "about"),    // 11 words
                                 repeat("abandon", 11, "abaut"),    // not in the list
                                 repeat("abandon", 11, "About"), std::string(""), " " + valid12,
                                 repeat("abandon", 26, "abandon")}) {
    EXPECT_FALSE(bip39_valid(bad)) << bad;
  }
}

// RFC 8032 section 7.1, tests 1 to 3.
TEST(Keys, Ed25519MatchesRfc8032) {
  struct {
    const char* secret;
    const char* pub;
    const char* msg;
    const char* sig;
  } cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& c : cases) {
    auto secret = unhex(c.secret);
    // The fixed-size span reads exactly 32 bytes, so each secret must have 64 hex digits.
    auto key = Ed25519Key::from_secret(std::span<const std::uint8_t, 32>(secret.data(), 32));
    EXPECT_EQ(hex(key.public_key()), c.pub);
    auto msg = unhex(c.msg);
    auto sig = key.sign(msg);
    // Ed25519 signatures are deterministic, so the exact bytes can be compared.
    EXPECT_EQ(hex(sig), c.sig);
    EXPECT_TRUE(Ed25519Key::verify(key.public_key(), msg, sig));
    // One added byte must break the signature; in the first case it turns an empty message into a
    // single zero byte.
    msg.push_back(0);
    EXPECT_FALSE(Ed25519Key::verify(key.public_key(), msg, sig));
  }
}

// RFC 8410 section 10.1 (the key of section 10.3).
TEST(Keys, PublicKeyPemMatchesRfc8410) {
  auto secret = unhex("d4e7f6c3cc32749f42403528d75599c34e3ff23aa12b871736989ce1c9b7a9bc");
  auto key = Ed25519Key::from_secret(std::span<const std::uint8_t, 32>(secret.data(), 32));
  std::string pem = public_key_pem(key.public_key());
  EXPECT_EQ(pem,
            "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\n"
            "-----END PUBLIC KEY-----\n");
  EXPECT_EQ(pem.size(), 113u);
  // The last of the 113 characters is the line feed, which the fingerprint leaves out.
  EXPECT_EQ(pem_fingerprint(pem), sha256_hex(pem.substr(0, 112)));
}

TEST(Keys, NormalisedPhraseGivesTheSameKeys) {
  const std::string phrase = repeat("abandon", 11, "about");
  auto plain = derive_account_key(phrase);
  ASSERT_TRUE(plain.ok());
  // Mixes an ideographic space, tab, doubled blank, line feed, no-break space and capitals, all of
  // which normalisation must reduce to 12 lower-case words with single blanks.
  auto messy = derive_account_key("\u3000 ABANDON abandon\tabandon  abandon\n abandon abandon abandon abandon abandon "
                                  "Abandon abandon ABOUT\u00a0 ");
  ASSERT_TRUE(messy.ok());
  EXPECT_EQ(messy->phrase, phrase);
  EXPECT_EQ(messy->public_key_pem, plain->public_key_pem);
  EXPECT_EQ(messy->fingerprint, plain->fingerprint);
  EXPECT_EQ(plain->fingerprint.size(), 64u);
  EXPECT_EQ(plain->fingerprint, pem_fingerprint(plain->public_key_pem));
  EXPECT_TRUE(plain->public_key_pem.starts_with("-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA"));
  // The Kelvin sign lowers to a plain k, the accented and Greek capitals to their small letters,
  // and the sharp s stays as it is.
  EXPECT_EQ(normalise_phrase("\u212aEY \u00c0\u0394\u00df"), "key \u00e0\u03b4\u00df");
  // Capital I with dot above lowers to two code points, so it does not become a list word.
  EXPECT_FALSE(derive_account_key(repeat("abandon", 11, "\u0130tem")).ok());
  // A wrong checksum, 23 words and an empty phrase give the same message from both derivations, so
  // the error doesn't tell which rule failed.
  for (const std::string& bad : {repeat("abandon", 11, "abandon"), repeat("abandon", 22, "art"), std::string("")}) {
    auto r = derive_account_key(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error_text(), kInvalidPhrase);
    EXPECT_EQ(derive_session_key(bad, 0).error_text(), kInvalidPhrase);
  }
}

// Rebuilds both secrets by hand from label, seed and index, so a change to the labels, the order
// of the parts or the index encoding fails here even if derivation still agrees with itself.
TEST(Keys, DerivationIsFixedAndSessionsDiffer) {
  const std::string phrase = repeat("abandon", 23, "art");
  auto account = derive_account_key(phrase);
  ASSERT_TRUE(account.ok());
  // SHA-256("corvl/account/v1" || seed), the seed with the empty passphrase.
  auto seed = bip39_seed(phrase);
  // The length 16 leaves out the literal's terminating null, which would otherwise change the
  // hash.
  auto secret = sha256_parts({std::span(reinterpret_cast<const std::uint8_t*>("corvl/account/v1"), 16), seed});
  EXPECT_EQ(account->signing_key.public_key(), Ed25519Key::from_secret(secret).public_key());
  auto s10 = derive_session_key(phrase, 10);
  ASSERT_TRUE(s10.ok());
  std::string digits = "10";
  auto secret10 = sha256_parts({std::span(reinterpret_cast<const std::uint8_t*>("corvl/session/v1"), 16), seed,
                                std::span(reinterpret_cast<const std::uint8_t*>(digits.data()), 2)});
  EXPECT_EQ(s10->signing_key.public_key(), Ed25519Key::from_secret(secret10).public_key());
  std::set<std::string> prints{account->fingerprint};
  for (std::uint32_t i : {0u, 1u, 10u}) prints.insert(derive_session_key(phrase, i)->fingerprint);
  // The set drops duplicates, so a size of 4 means the account and the three sessions all have
  // different fingerprints.
  EXPECT_EQ(prints.size(), 4u);
  EXPECT_EQ(derive_account_key(phrase)->fingerprint, account->fingerprint);
}

// Known phrases pinned to their public key and fingerprint, computed outside this code base
// (PBKDF2-HMAC-SHA512 seed, SHA-256 with the account label, Ed25519 by OpenSSL).
TEST(Keys, KnownPhrasesGiveTheirPinnedKeys) {
  struct Pin {
    std::string phrase, pem, fingerprint;
  };
  for (const Pin& pin : {
           Pin{repeat("abandon", 23, "art"),
               "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAOTq+HEfbZ31MdAl3iftHST/hHP9991xOucALbDPlSH4=\n-----END PUBLIC KEY-----\n",
               "3c7bda29712f7ee038db1831248e9edff72dc45c855f6a2a833f3df806972aff"},
           Pin{repeat("abandon", 11, "about"),
               "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAaE/vb0ZjPZEc34UCQtQG1PgzV+k1CczJT+tlVlGs2Mk=\n-----END PUBLIC KEY-----\n",
               "99e1466221c06b6bade2d2489ee28379f973a013f12f66819d53d817535c3a76"},
       }) {
    // The pins cover the whole chain from phrase to fingerprint; a mismatch means existing phrases
    // would yield different accounts.
    auto keys = derive_account_key(pin.phrase);
    ASSERT_TRUE(keys.ok()) << pin.phrase;
    EXPECT_EQ(keys->public_key_pem, pin.pem);
    EXPECT_EQ(keys->fingerprint, pin.fingerprint);
  }
}

// The phrase is random, so its properties are checked instead: two calls differ, 23 blanks
// separate 24 words, and deriving from the phrase gives the fingerprint that came with it.
TEST(Keys, GeneratedPhrasesAre24ValidWords) {
  auto a = generate_mnemonic();
  auto b = generate_mnemonic();
  EXPECT_NE(a.phrase, b.phrase);
  EXPECT_EQ(std::count(a.phrase.begin(), a.phrase.end(), ' '), 23);
  auto again = derive_account_key(a.phrase);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->fingerprint, a.fingerprint);
}

TEST(Keys, SignaturesVerifyOverTheirMessages) {
  const std::string phrase = repeat("zoo", 11, "wrong");
  auto account = *derive_account_key(phrase);
  std::string sig = sign_request(account, "withdraw:coconut", "00ff");
  // 64 signature bytes are 21 groups of three and one byte left over, so 22 groups of four
  // characters, the last padded with "==".
  EXPECT_EQ(sig.size(), 88u);
  EXPECT_TRUE(sig.ends_with("=="));
  auto raw = *base64_decode(sig);
  // The purpose itself contains a colon and goes in unescaped; the signed text is a plain join, so
  // it must be rebuilt exactly like this.
  std::string msg = account.fingerprint + ":withdraw:coconut:00ff";
  EXPECT_TRUE(Ed25519Key::verify(account.signing_key.public_key(),
                                 std::span(reinterpret_cast<const std::uint8_t*>(msg.data()), msg.size()), raw));

  auto session = *derive_session_key(phrase, 0);
  std::string hsig = sign_request_hashed(session, 0, "status");
  auto hraw = *base64_decode(hsig);
  // The body enters the message only as its hash, so a verifier needs the same bytes of "status"
  // to rebuild it.
  std::string hmsg = session.fingerprint + ":0:" + sha256_hex("status");
  EXPECT_EQ(sha256_hex("status").size(), 64u);
  EXPECT_TRUE(Ed25519Key::verify(session.signing_key.public_key(),
                                 std::span(reinterpret_cast<const std::uint8_t*>(hmsg.data()), hmsg.size()), hraw));
  // Only the first eight characters count; the rest of the fingerprint is ignored.
  EXPECT_EQ(format_short_code("abcdef0123456789"), "abcd-ef01");
}

}  // namespace
}  // namespace corvl
