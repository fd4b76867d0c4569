#include "credits/withdrawal.hpp"

#include "account/random_token.hpp"
#include "credits/trust_flags.hpp"
#include "nym/server_request.hpp"

namespace corvl {

Task<Result<Purse>> withdraw_ticketbook(std::string server, const AccountKeys& keys, Transport& t, WallClock now) {
  if (is_flagged_dishonest(server)) co_return err(std::string(kFlaggedNoWithdraw));
  auto fed_keys = co_await obtain_credential_keys(server, t, std::move(now));
  if (!fed_keys) co_return fed_keys.error();
  const FedKeys& k = *fed_keys;
  if (k.total_coins < 1 || k.total_coins > kMaxBookCoins)
    co_return err("server returned an implausible ticketbook size (" + std::to_string(k.total_coins) +
                  ") — refusing to withdraw");

  UserKeyPair user = generate_user_keypair();
  auto start = withdrawal_request(user.secret_key, k.expiration_date, 1);
  if (!start) co_return start.error();
  auto fed = serialize_fed_request(FedWithdrawRequest{user.public_key, start->request});
  if (!fed) co_return fed.error();

  std::vector<PartialCredential> shares;
  for (std::size_t i = 0; i < k.auth_vks.size(); ++i) {
    std::string nonce = random_token(16);
    Json req = new_server_request("coconut");
    req["fed"] = *fed;
    req["publicKey"] = keys.public_key_pem;
    req["nonce"] = nonce;
    req["sig"] = sign_request(keys, "withdraw:coconut", nonce);
    auto reply = co_await request_boxed(t, server, std::move(req), kCredentialTimeoutMs, kFedReplyBlocks);
    if (!reply) co_return reply.error();
    auto answer = read_fed_reply(*reply);
    if (!answer) co_return answer.error();
    if (const auto* w = std::get_if<FedWithdraw>(&*answer)) {
      auto share = verify_share(k.auth_vks[i], user.secret_key, w->blinded, start->info, i + 1);
      if (!share) {
        forget_cached_keys(server);
        flag_dishonest(server, "invalid withdrawal share: " + share.error_text());
        co_return err("server issued an invalid credential share (server flagged as dishonest): " + share.error_text());
      }
      shares.push_back(std::move(*share));
    } else if (const auto* e = std::get_if<FedError>(&*answer)) {
      forget_cached_keys(server);
      co_return err("server: " + e->message);
    } else {
      co_return err("unexpected response to Withdraw");
    }
  }

  auto credential = aggregate_shares(k.vk, user.secret_key, shares, start->info);
  if (!credential) {
    forget_cached_keys(server);
    flag_dishonest(server, "credential shares don't aggregate: " + credential.error_text());
    co_return err("server credential failed to aggregate (server flagged as dishonest): " + credential.error_text());
  }
  Purse p;
  p.wallet = std::move(*credential);
  p.user = std::move(user);
  p.vk = k.vk;
  p.coin_sigs = k.coin_sigs;
  p.date_sigs = k.date_sigs;
  p.total_coins = k.total_coins;
  p.expiration_date = k.expiration_date;
  co_return p;
}

}  // namespace corvl
