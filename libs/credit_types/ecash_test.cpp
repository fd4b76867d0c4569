/*
 * Takes one book from key pair to payment with the holder's calls and checks what is accepted and
 * what is refused. Minting plays the issuing side: it fetches the issuer's keys, makes a
 * withdrawal request, signs shares with the authorities' seeds and puts the verified, aggregated
 * result into a Purse. The Ecash tests then spend from that purse or damage one input at a time,
 * and payments go back to the same issuer, which remembers those it has accepted. The last test
 * needs no issuer beyond the minting and covers the choice among several stored purses.
 */
#include "credit_types/ecash.hpp"

#include <gtest/gtest.h>

#include "credential_issuer.hpp"
#include "credit_types/ecash_standin.hpp"

namespace corvl {
namespace {

using namespace ecash_standin;

// One book minted the way the sandbox's service does it, with the client's calls.
struct Minting {
  sandbox::CredentialIssuer issuer;
  std::vector<VerificationKey> auth_vks;
  VerificationKey vk;
  std::vector<SchemeSignature> coin_sigs, date_sigs;
  std::uint32_t expiration = 2000000000;
  UserKeyPair user = generate_user_keypair();
  WithdrawalStart start;

  Minting() {
    // Set before the keys are asked for, so that the reply, the request and the purse all work
    // with one expiration date.
    issuer.settings.expiration = expiration;
    Json k = issuer.keys_reply()["Keys"];
    vk = *verification_key_from_json(k["vk"]);
    for (auto& a : k["auth_vks"]) auth_vks.push_back(*verification_key_from_json(a));
    coin_sigs = {*signature_from_json(k["coin_sigs"][0])};
    date_sigs = {*signature_from_json(k["date_sigs"][0])};
    start = *withdrawal_request(user.secret_key, expiration, 1);
  }
  // `index` goes into the signed message and `signer` picks the signing seed, so a test can let
  // the two disagree. The signature's two halves become h and c of the blinded share.
  BlindedSignature share(std::size_t index, std::size_t signer) const {
    auto h = *g1_payload(start.request.joined_commitment_hash);
    auto sig = signature_object(ed_sign(issuer.authority_seed(signer), share_message(h, expiration, 1, index)));
    return {sig.h, sig.s};
  }
  std::vector<PartialCredential> verified() const {
    std::vector<PartialCredential> out;
    // Signer indices start at 1 while auth_vks starts at 0: the key at position 0 checks the share
    // signed for index 1.
    for (std::size_t i = 0; i < auth_vks.size(); ++i)
      out.push_back(*verify_share(auth_vks[i], user.secret_key, share(i + 1, i + 1), start.info, i + 1));
    return out;
  }
  // `coins` changes only total_coins; the coin signature stays the one the issuer gave. A purse of
  // 5 therefore serves for counting and JSON, not for paying.
  Purse purse(std::uint64_t coins = 100) const {
    Purse p;
    p.wallet = *aggregate_shares(vk, user.secret_key, verified(), start.info);
    p.user = user;
    p.vk = vk;
    p.coin_sigs = coin_sigs;
    p.date_sigs = date_sigs;
    p.total_coins = coins;
    p.expiration_date = expiration;
    return p;
  }
};

std::vector<std::uint8_t> pay_info(std::uint8_t fill = 7) { return std::vector<std::uint8_t>(kPayInfoBytes, fill); }

TEST(Ecash, HonestBookVerifiesAggregatesAndPays) {
  Minting m;
  Purse p = m.purse();
  // Kept as text because purse_spend changes the purse in place.
  std::string before = *purse_to_json(p);
  auto payment = purse_spend(p, 3, pay_info(), m.expiration - 10);
  ASSERT_TRUE(payment.ok()) << payment.error_text();
  EXPECT_EQ(purse_remaining(p), 97u);
  // Only the spent count inside "wallet" changed.
  Json a = Json::parse(before), b = Json::parse(*purse_to_json(p));
  a.erase("wallet");
  b.erase("wallet");
  EXPECT_EQ(a, b);
  EXPECT_TRUE(m.issuer.accept_payment(*payment, pay_info(), m.expiration - 10).ok());
  EXPECT_EQ(m.issuer.accept_payment(*payment, pay_info(), m.expiration - 10).error_text(), "payment already spent");
  // The proof binds the pay info and the date.
  auto second = *purse_spend(p, 1, pay_info(), m.expiration - 10);
  EXPECT_FALSE(m.issuer.accept_payment(second, pay_info(8), m.expiration - 10).ok());
  EXPECT_FALSE(m.issuer.accept_payment(second, pay_info(), m.expiration - 11).ok());
  // After a key rotation the same credential is stale.
  m.issuer.rotate(1);
  // Keeps the issuer on the book's own date, so that the refusal below comes from the changed
  // keys.
  m.issuer.settings.expiration = m.expiration;
  // Spending still succeeds on the holder's side, which works from the keys held in the purse; the
  // rotation shows only when the issuer checks the payment.
  auto third = *purse_spend(p, 1, pay_info(), m.expiration - 10);
  EXPECT_NE(m.issuer.accept_payment(third, pay_info(), m.expiration - 10).error_text().find("ZK proof"),
            std::string::npos);
}

TEST(Ecash, SharesThatDoNotCheckAreRefused) {
  Minting m;
  auto good = m.share(2, 2);
  auto flipped = good;
  auto sig = *signature_bytes(flipped.h, flipped.c);
  // Byte 40 lies in the second half of the 64-byte signature. The elements are rebuilt from the
  // changed bytes, so they still decode and only the signature is wrong.
  sig[40] ^= 1;
  auto obj = signature_object(sig);
  flipped = {obj.h, obj.s};
  auto broken = good;
  // Changes the hex digit directly and always to another valid one: the shape stays right, but the
  // element's built-in check no longer fits its payload.
  broken.c.hex[0] = broken.c.hex[0] == 'a' ? 'b' : 'a';
  auto other_user = generate_user_keypair();
  struct Case {
    const char* name;
    // A null `error` means that a refusal is enough, whatever its text.
    Result<PartialCredential> got;
    const char* error;
  };
  Case cases[] = {
      {"tampered signature", verify_share(m.auth_vks[1], m.user.secret_key, flipped, m.start.info, 2), nullptr},
      {"signed for another index", verify_share(m.auth_vks[1], m.user.secret_key, good, m.start.info, 3), nullptr},
      {"another authority's key", verify_share(m.auth_vks[0], m.user.secret_key, good, m.start.info, 2), nullptr},
      {"not a group element", verify_share(m.auth_vks[1], m.user.secret_key, broken, m.start.info, 2),
       kBadGroupElement},
      {"someone else's secret key", verify_share(m.auth_vks[1], other_user.secret_key, good, m.start.info, 2),
       nullptr},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.got.ok()) << c.name;
    if (c.error) EXPECT_EQ(c.got.error_text(), c.error) << c.name;
  }
  // The untouched share passes with the same arguments, so each refusal above is due to the one
  // thing its case changed.
  EXPECT_TRUE(verify_share(m.auth_vks[1], m.user.secret_key, good, m.start.info, 2).ok());
}

TEST(Ecash, AggregationChecksTheSharesAgainstTheAggregatedKey) {
  Minting m;
  auto all = m.verified();
  auto missing = all;
  missing.pop_back();
  // The same valid shares in another order: the credential binds them in sequence, so the order
  // counts as well as the set.
  auto swapped = all;
  std::swap(swapped[0], swapped[1]);
  // Switched on after Minting has taken its keys, so m.vk still matches the shares and only
  // stray_vk comes from the changed setting.
  m.issuer.settings.non_aggregating = true;
  auto stray_vk = *verification_key_from_json(m.issuer.keys_reply()["Keys"]["vk"]);
  EXPECT_TRUE(aggregate_shares(m.vk, m.user.secret_key, all, m.start.info).ok());
  EXPECT_FALSE(aggregate_shares(m.vk, m.user.secret_key, {}, m.start.info).ok());
  EXPECT_FALSE(aggregate_shares(m.vk, m.user.secret_key, missing, m.start.info).ok());
  EXPECT_FALSE(aggregate_shares(m.vk, m.user.secret_key, swapped, m.start.info).ok());
  EXPECT_FALSE(aggregate_shares(stray_vk, m.user.secret_key, all, m.start.info).ok());
}

TEST(Ecash, RefusedSpendsLeaveThePurseAlone) {
  Minting m;
  Purse p = m.purse();  // the coin signature covers the issuer's book size
  p.wallet.tickets_spent = 98;
  const Purse before = p;
  EXPECT_FALSE(purse_spend(p, 3, pay_info(), m.expiration).ok());            // only 2 left
  EXPECT_FALSE(purse_spend(p, 1, pay_info(), m.expiration + 1).ok());        // after expiry
  // 71 bytes is one short of kPayInfoBytes.
  EXPECT_FALSE(purse_spend(p, 1, std::vector<std::uint8_t>(71), m.expiration).ok());
  EXPECT_FALSE(purse_spend(p, 0, pay_info(), m.expiration).ok());
  Purse forged = p;
  forged.total_coins = 50;  // the coin signature covers the book size
  EXPECT_FALSE(purse_spend(forged, 10, pay_info(), m.expiration).ok());
  EXPECT_EQ(p, before);
  // 98 spent plus 2 reaches the book size of 100 exactly, and a spend on the expiration date
  // itself is still accepted.
  auto last = purse_spend(p, 2, pay_info(), m.expiration);
  EXPECT_TRUE(last.ok()) << last.error_text();
  EXPECT_EQ(purse_remaining(p), 0u);
}

TEST(Ecash, WithdrawalRequestKeepsItsJsonForm) {
  Minting m;
  Json j = withdrawal_request_to_json(m.start.request);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // The expected order is not alphabetical, so this also holds the writer to its field order.
  EXPECT_EQ(keys, (std::vector<std::string>{"joined_commitment_hash", "joined_commitment",
                                            "private_attributes_commitments", "zk_proof"}));
  EXPECT_EQ(j["zk_proof"].size(), 4u);
  EXPECT_EQ(*withdrawal_request_from_json(j), m.start.request);
  EXPECT_EQ(*user_public_key_from_json(user_public_key_to_json(m.user.public_key)), m.user.public_key);
}

TEST(Purse, FirstSpendablePurseSkipsUnreadableAndEmptyBooks) {
  Minting m;
  Purse empty = m.purse(5), five = m.purse(5);
  empty.wallet.tickets_spent = 5;
  Purse over = m.purse(5);
  // 9 spent out of 5 must count as nothing left; a plain unsigned subtraction would wrap to a huge
  // number.
  over.wallet.tickets_spent = 9;
  EXPECT_FALSE(first_spendable_purse({}).has_value());
  EXPECT_FALSE(first_spendable_purse({"x", *purse_to_json(over)}).has_value());
  EXPECT_EQ(purse_remaining(over), 0u);
  auto got = first_spendable_purse({"not a purse", *purse_to_json(empty), *purse_to_json(five)});
  ASSERT_TRUE(got.has_value());
  // The position counts the skipped entries too, so it can be used on the caller's own list.
  EXPECT_EQ(got->first, 2u);
  EXPECT_EQ(got->second, five);
}

}  // namespace
}  // namespace corvl
