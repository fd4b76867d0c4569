/*
 * Withdraws a credential book by collecting one verified share per authority and combining them. A
 * new withdrawal checks the server and its keys, creates the user's key pair and blinded request,
 * and hands a Progress to finish; a resumed one rebuilds the Progress from its JSON record and
 * joins at the same point. finish writes the record through the keep callback before each request
 * leaves, so the record and the request in flight stay in step. A bad share or a failed
 * combination flags the server, while an outcome's keep_record tells the caller whether the record
 * is still worth resuming.
 */
#include "credits/withdrawal.hpp"

#include "account/random_token.hpp"
#include "credits/trust_flags.hpp"
#include "nym/server_request.hpp"

namespace corvl {

namespace {

// Everything a withdrawal needs to go on after its process died; shares are kept as the server sent
// them and checked again on the way.
struct Progress {
  std::string server;
  FedKeys keys;
  // The shares can only be verified and combined with this secret key, so it has to travel in the
  // record with them.
  UserKeyPair user;
  Json fed;  // the withdraw request's "fed", the same for every authority
  RequestInfo info;
  // Ordered by authority: blinded[i] answers to keys.auth_vks[i], so the size is also the index of
  // the next authority to ask.
  std::vector<BlindedSignature> blinded;
  std::optional<Json> sending;  // the share request in flight, exactly as it left
};

Json info_value(const RequestInfo& i) {
  Json o = Json::object();
  o["v"] = i.v.hex;
  o["user_pk"] = i.user_pk.hex;
  o["joined_commitment_hash"] = i.joined_commitment_hash.hex;
  o["joined_commitment"] = i.joined_commitment.hex;
  o["expiration_date"] = i.expiration_date;
  o["t_type"] = i.t_type;
  return o;
}

// progress_of reads these member names back, so a name changed here must change there too. Only
// the conversion of the federation keys can fail.
Result<Json> record_of(const Progress& p) {
  auto keys = fed_response_to_json(FedResponse{p.keys});
  if (!keys) return keys.error();
  Json o = Json::object();
  o["server"] = p.server;
  o["keys"] = std::move(*keys);
  o["user"] = Json{{"sk", p.user.secret_key.hex}, {"pk", p.user.public_key.hex}};
  o["fed"] = p.fed;
  o["info"] = info_value(p.info);
  Json shares = Json::array();
  for (const auto& b : p.blinded) shares.push_back(blinded_signature_to_json(b));
  o["shares"] = std::move(shares);
  o["sending"] = p.sending ? *p.sending : Json(nullptr);
  return o;
}

// A missing key, or a parent that is not an object, gives a shared null, so calls can be nested
// without checks between them. The result refers into o and must not outlive it.
const Json& member(const Json& o, const char* key) {
  static const Json none;
  if (!o.is_object()) return none;
  auto it = o.find(key);
  return it == o.end() ? none : *it;
}

// Rebuilds what record_of wrote. The record is input like any other: each part is checked for type
// before use, and a part that fails gives the same general error.
Result<Progress> progress_of(const Json& r) {
  const char* bad = "unreadable kept withdrawal";
  Progress p;
  if (!member(r, "server").is_string()) return err(bad);
  p.server = member(r, "server").get<std::string>();
  auto keys = deserialize_fed_response(member(r, "keys"));
  if (!keys || !std::holds_alternative<FedKeys>(*keys)) return err(bad);
  p.keys = std::get<FedKeys>(std::move(*keys));
  auto sk = scalar_from_json(member(member(r, "user"), "sk"), "sk");
  auto pk = g1_from_json(member(member(r, "user"), "pk"), "pk");
  if (!sk || !pk) return err(bad);
  p.user = {std::move(*sk), std::move(*pk)};
  p.fed = member(r, "fed");
  const Json& info = member(r, "info");
  auto v = scalar_from_json(member(info, "v"), "v");
  auto upk = g1_from_json(member(info, "user_pk"), "user_pk");
  auto h = g1_from_json(member(info, "joined_commitment_hash"), "joined_commitment_hash");
  auto c = g1_from_json(member(info, "joined_commitment"), "joined_commitment");
  const Json& exp = member(info, "expiration_date");
  const Json& type = member(info, "t_type");
  // The ranges are checked on the 64-bit values, before they are narrowed: a t_type of 256 would
  // otherwise turn into 0 in the cast to eight bits.
  if (!v || !upk || !h || !c || !exp.is_number_unsigned() || !type.is_number_unsigned() ||
      exp.get<std::uint64_t>() > UINT32_MAX || type.get<std::uint64_t>() > 255)
    return err(bad);
  p.info = {std::move(*v), std::move(*upk), std::move(*h), std::move(*c), exp.get<std::uint32_t>(),
            static_cast<std::uint8_t>(type.get<std::uint64_t>())};
  const Json& shares = member(r, "shares");
  // finish indexes auth_vks by share, so with three authorities a fourth share would read past the
  // end.
  if (!shares.is_array() || shares.size() > p.keys.auth_vks.size()) return err(bad);
  for (const auto& s : shares) {
    auto b = blinded_signature_from_json(s);
    if (!b) return err(bad);
    p.blinded.push_back(std::move(*b));
  }
  // Anything but an object counts as no request in flight, and finish then builds a new one.
  if (const Json& s = member(r, "sending"); s.is_object()) p.sending = s;
  return p;
}

// An empty callback means the caller keeps nothing, which counts as success.
Result<void> keep_progress(const KeepWithdrawal& keep, const Progress& p) {
  if (!keep) return ok();
  auto record = record_of(p);
  if (!record) return record.error();
  return keep(*record);
}

// A reply whose "kind" is "error": its "error" text, else "server error".
std::optional<std::string> error_of(const Json& reply) {
  auto kind = member(reply, "kind");
  if (!kind.is_string() || kind.get_ref<const std::string&>() != "error") return std::nullopt;
  const Json& text = member(reply, "error");
  return text.is_string() ? text.get<std::string>() : "server error";
}

// The one exit for a share that fails verification, whether it was kept or has just arrived. The
// flag makes withdraw_book refuse this server for the rest of the run.
Error invalid_share(const std::string& server, const std::string& e) {
  forget_cached_keys(server);
  flag_dishonest(server, "invalid withdrawal share: " + e);
  return err("server issued an invalid credential share (server flagged as dishonest): " + e);
}

// Asks every authority not yet answered, then combines the shares.
Task<WithdrawalOutcome> finish(Progress p, const AccountKeys& keys, Transport& t, const KeepWithdrawal& keep) {
  // Both names refer into p, which lives in the coroutine's frame, so they stay valid across the
  // awaits below.
  const FedKeys& k = p.keys;
  const std::string& server = p.server;
  std::vector<PartialCredential> shares;
  // Kept shares are verified again because only their blinded form is stored. Authorities are
  // numbered from 1: blinded[0] is checked with auth_vks[0] and index 1.
  for (std::size_t i = 0; i < p.blinded.size(); ++i) {
    auto share = verify_share(k.auth_vks[i], p.user.secret_key, p.blinded[i], p.info, i + 1);
    if (!share) co_return WithdrawalOutcome{invalid_share(server, share.error_text())};
    shares.push_back(std::move(*share));
  }
  // Goes on after the kept shares: with three authorities and one kept share, i runs over 1 and 2.
  for (std::size_t i = p.blinded.size(); i < k.auth_vks.size(); ++i) {
    // A request is already present only in the first round of a resumed withdrawal, since each
    // accepted share clears it. It must go out again as it is; a new one would carry another id
    // and nonce.
    if (!p.sending) {
      std::string nonce = random_token(16);
      Json req = new_server_request("coconut");
      req["fed"] = p.fed;
      req["publicKey"] = keys.public_key_pem;
      req["nonce"] = nonce;
      req["sig"] = sign_request(keys, "withdraw:coconut", nonce);
      p.sending = std::move(req);
    }
    // Stored before it leaves: the server takes the entitlement at the first share.
    if (auto kept = keep_progress(keep, p); !kept) co_return WithdrawalOutcome{kept.error(), true};
    // With check_error off, an error reply arrives as an ordinary reply. That separates a server
    // that refused, where the record is of no more use, from one that never answered, where
    // keep_record is set.
    auto reply = co_await transport_request(t, server, *p.sending, kCredentialTimeoutMs, kFedReplyBlocks,
                                            /*check_error=*/false, /*drop_client_on_timeout=*/true);
    if (!reply) co_return WithdrawalOutcome{reply.error(), true};
    if (auto failure = error_of(*reply)) co_return WithdrawalOutcome{err(*failure)};
    // The server has answered from here on, so the failures below leave keep_record false.
    auto answer = read_fed_reply(*reply);
    if (!answer) co_return WithdrawalOutcome{answer.error()};
    if (const auto* w = std::get_if<FedWithdraw>(&*answer)) {
      auto share = verify_share(k.auth_vks[i], p.user.secret_key, w->blinded, p.info, i + 1);
      if (!share) co_return WithdrawalOutcome{invalid_share(server, share.error_text())};
      shares.push_back(std::move(*share));
      // The share is added and the request cleared before the record is written, so a resume from
      // it starts at the next authority.
      p.blinded.push_back(w->blinded);
      p.sending.reset();
      // Not needed to finish later (the server answers the kept request again), only quicker.
      (void)keep_progress(keep, p);
    } else if (const auto* e = std::get_if<FedError>(&*answer)) {
      // A refusal can mean that the cached keys are out of date. Forgetting them makes the next
      // withdrawal fetch new ones, and the server is not flagged for it.
      forget_cached_keys(server);
      co_return WithdrawalOutcome{err("server: " + e->message)};
    } else {
      co_return WithdrawalOutcome{err("unexpected response to Withdraw")};
    }
  }

  // Each share has passed its own check by now, so a failure here is about the set as a whole. An
  // empty authority list skips both loops and arrives here with no shares.
  auto credential = aggregate_shares(k.vk, p.user.secret_key, shares, p.info);
  if (!credential) {
    forget_cached_keys(server);
    flag_dishonest(server, "credential shares don't aggregate: " + credential.error_text());
    co_return WithdrawalOutcome{
        err("server credential failed to aggregate (server flagged as dishonest): " + credential.error_text())};
  }
  Purse out;
  out.wallet = std::move(*credential);
  out.user = std::move(p.user);
  out.vk = k.vk;
  out.coin_sigs = k.coin_sigs;
  out.date_sigs = k.date_sigs;
  out.total_coins = k.total_coins;
  out.expiration_date = k.expiration_date;
  co_return WithdrawalOutcome{std::move(out)};
}

}  // namespace

Task<WithdrawalOutcome> withdraw_book(std::string server, const AccountKeys& keys, Transport& t, KeepWithdrawal keep,
                                      WallClock now) {
  // Comes before the key lookup, so a flagged server is not sent even a key request.
  if (is_flagged_dishonest(server)) co_return WithdrawalOutcome{err(std::string(kFlaggedNoWithdraw))};
  auto fed_keys = co_await obtain_credential_keys(server, t, std::move(now));
  if (!fed_keys) co_return WithdrawalOutcome{fed_keys.error()};
  const FedKeys& k = *fed_keys;
  // The size and the number of authorities are the server's claims. They are checked before a key
  // pair is made or a share asked for; both limits themselves are accepted.
  if (k.total_coins < 1 || k.total_coins > kMaxBookCoins)
    co_return WithdrawalOutcome{err("server returned an implausible ticketbook size (" + std::to_string(k.total_coins) +
                  ") — refusing to withdraw")};
  if (k.auth_vks.size() > kMaxAuthorities)
    co_return WithdrawalOutcome{err("server listed an implausible number of credential authorities (" +
                                    std::to_string(k.auth_vks.size()) + ") — refusing to withdraw")};

  UserKeyPair user = generate_user_keypair();
  auto start = withdrawal_request(user.secret_key, k.expiration_date, 1);
  if (!start) co_return WithdrawalOutcome{start.error()};
  auto fed = serialize_fed_request(FedWithdrawRequest{user.public_key, start->request});
  if (!fed) co_return WithdrawalOutcome{fed.error()};

  // The order above matters: the request is serialized from user and start before both are moved
  // from here.
  Progress p{std::move(server), k, std::move(user), std::move(*fed), std::move(start->info), {}, std::nullopt};
  // finish takes keep by reference. Awaiting it here keeps this frame, which owns the callback,
  // alive until it is done.
  co_return co_await finish(std::move(p), keys, t, keep);
}

Task<Result<Purse>> withdraw_ticketbook(std::string server, const AccountKeys& keys, Transport& t, WallClock now) {
  // With an empty callback there is no record, so keep_record has no use here and only the book is
  // passed on.
  auto done = co_await withdraw_book(std::move(server), keys, t, {}, std::move(now));
  co_return std::move(done.book);
}

Task<WithdrawalOutcome> resume_withdrawal(Json record, const AccountKeys& keys, Transport& t, KeepWithdrawal keep) {
  auto p = progress_of(record);
  if (!p) co_return WithdrawalOutcome{p.error()};
  // progress_of only compares the shares with the record's own key list, so the limit on that list
  // is applied here, before any request is sent.
  if (p->keys.auth_vks.size() > kMaxAuthorities) co_return WithdrawalOutcome{err("unreadable kept withdrawal")};
  co_return co_await finish(std::move(*p), keys, t, keep);
}

}  // namespace corvl
