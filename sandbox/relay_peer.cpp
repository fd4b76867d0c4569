// The relay server peer: receives requests at its addresses, answers through the reply
// blocks they carry, and applies the behaviour and reply faults the tests switch on.
#include <openssl/rand.h>

#include "nym/standin/wire.hpp"
#include "sandbox_impl.hpp"

namespace corvl::sandbox {

namespace {


// Carries a request from arrival to the delivery of its reply. relay_receive records it and may
// park it, relay_answer picks the reply, send_reply applies the reply faults and may hold parts
// back, and deliver_later spends reply blocks and starts the timer that hands the messages to the
// client's session. The counters, faults and held parts are shared state in Impl; only the timer
// callback locks `mu` here, so callers of the earlier steps must already hold it.
std::size_t blocks_for(const std::vector<std::string>& batch) {
  std::size_t n = 0;
  for (auto& m : batch) n += std::max<std::size_t>(1, (m.size() + kReplyBlockBytes - 1) / kReplyBlockBytes);
  return n;
}

std::string junk(Junk j, const std::string& id) {
  switch (j) {
    case Junk::NonJson:
      return "this is not JSON {";
    case Junk::NoId:
      return Json{{"v", 1}, {"kind", "pong"}}.dump();
    case Junk::WrongId:
      // Well-formed apart from its random id, which is as long as the real one but at least 16
      // characters.
      return Json{{"v", 1}, {"kind", "pong"}, {"id", random_hex(std::max<std::size_t>(id.size(), 16))}}.dump();
  }
  return {};
}

// The reply's text with one more member whose object holds a key twice.
std::string with_nested_duplicate(std::string text) {
  // Works on the text because a Json object cannot hold a key twice. The closing brace is taken
  // off and put back after the new member: {"v":1} becomes {"v":1,"note":{"seen":1,"seen":2}}. For
  // {} only "{" is left, so no comma is added.
  if (text.size() < 2 || text.back() != '}') return text;
  text.pop_back();
  return text + (text.size() > 1 ? "," : "") + R"("note":{"seen":1,"seen":2}})";
}

}  // namespace

Json reply_to(const Json& request, std::string kind) {
  Json r = Json::object();
  r["v"] = 1;
  r["kind"] = std::move(kind);
  // The id is echoed as it came, whatever its type.
  r["id"] = request.contains("id") ? request["id"] : Json("");
  return r;
}

std::string random_hex(std::size_t chars) {
  // Two digits come from each byte, so an odd length is rounded up and cut afterwards: 5
  // characters take 3 bytes, giving 6 digits, of which 5 stay.
  std::string bytes((chars + 1) / 2, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  out.resize(chars);
  return out;
}

Json error_reply(const Json& request, std::string text) {
  Json r = reply_to(request, "error");
  r["error"] = std::move(text);
  return r;
}

void Impl::relay_receive(std::size_t relay, std::string raw, std::shared_ptr<ReplyBlocks> blocks) {
  // With exceptions off, broken text gives a discarded value that is_object() refuses. Valid JSON
  // that is no object is likewise counted as "<not json>" below.
  Json req = Json::parse(raw, nullptr, false);
  RelayRequest rec{relay, raw, "", "", blocks->left, Clock::now()};
  if (req.is_object()) {
    if (req.contains("kind") && req["kind"].is_string()) rec.kind = req["kind"].get<std::string>();
    if (req.contains("id") && req["id"].is_string()) rec.id = req["id"].get<std::string>();
  }
  ++counters.requests_by_kind[req.is_object() ? rec.kind : "<not json>"];
  counters.requests.push_back(rec);
  if (req.is_object()) {
    if (auto held = on_hold.find(rec.kind); held != on_hold.end()) {
      // Recorded above but not answered yet. The raw text and the blocks are kept together so that
      // relay_answer can take them up later.
      held->second.push_back({relay, std::move(raw), std::move(blocks)});
      return;
    }
  }
  relay_answer(relay, raw, std::move(blocks));
}

// Answers a request as the relay's behaviour and the faults are now.
void Impl::relay_answer(std::size_t relay, const std::string& raw, std::shared_ptr<ReplyBlocks> blocks) {
  Json req = Json::parse(raw, nullptr, false);
  auto behaviour = relay_behaviour[relay];
  if (behaviour.mode == RelayMode::Silent || !req.is_object()) return;
  const std::string kind = req.contains("kind") && req["kind"].is_string() ? req["kind"].get<std::string>() : "";
  std::optional<Json> reply;
  // The order decides which fault wins: a relay in Error mode beats a failing kind, and that beats
  // the handler. An Error relay without a text sends an "error" reply that has no "error" member.
  if (behaviour.mode == RelayMode::Error) {
    reply = reply_to(req, "error");
    if (behaviour.error_text) (*reply)["error"] = *behaviour.error_text;
  } else if (auto f = faults.failing.find(kind); f != faults.failing.end()) {
    reply = error_reply(req, f->second);
  } else if (auto h = handlers.find(kind); h != handlers.end()) {
    reply = h->second(*this, req);
  } else {
    reply = reply_to(req, "error");
    (*reply)["error"] = "unknown request kind";
  }
  // A handler may choose not to answer, as for a withheld picture chunk; this is not counted in
  // replies_lost.
  if (!reply) return;
  auto extra = behaviour.mode == RelayMode::Late ? behaviour.late : milliseconds(0);
  if (kind == "chat") extra += state.chat_faults.reply_delay;
  send_reply(std::move(blocks), std::move(*reply), extra);
}

void Impl::send_reply(std::shared_ptr<ReplyBlocks> blocks, Json reply, milliseconds extra) {
  // Comes first, so a dropped reply does not use up the counted nested_duplicate fault.
  if (faults.drop_replies > 0) {
    --faults.drop_replies;
    ++counters.replies_lost;
    return;
  }
  std::string id = reply.contains("id") && reply["id"].is_string() ? reply["id"].get<std::string>() : "";
  if (faults.wrong_ids) reply["id"] = random_hex(std::max<std::size_t>(id.size(), 16));
  std::vector<Held> plan;
  // Each junk message is a part of its own, delivered before the reply but paid from the same
  // reply blocks.
  for (auto j : faults.junk_before_reply) plan.push_back({blocks, {junk(j, id)}, extra});
  std::string text = reply.dump();
  const std::string kind = reply.contains("kind") && reply["kind"].is_string() ? reply["kind"].get<std::string>() : "";
  if (auto n = faults.nested_duplicate.find(kind); n != faults.nested_duplicate.end() && n->second > 0) {
    --n->second;
    text = with_nested_duplicate(std::move(text));
  }
  Held main{blocks, {std::move(text)}, extra};
  // Trailing junk joins the reply's own batch, so it arrives in the same delivery and not after
  // it.
  for (std::uint32_t i = 0; i < faults.trailing_after_reply; ++i) main.batch.push_back(junk(Junk::WrongId, id));
  plan.push_back(main);
  if (faults.duplicate_replies) plan.push_back(main);
  // The windows count parts, not replies, so junk and duplicates help to fill them. With a reverse
  // window of 3, parts A, B and C wait and then leave as C, B, A. While it is set, the batch
  // window has no effect.
  if (faults.reverse_window > 0) {
    for (auto& h : plan) held_reverse.push_back(std::move(h));
    if (held_reverse.size() < faults.reverse_window) return;
    plan.assign(std::make_move_iterator(held_reverse.rbegin()), std::make_move_iterator(held_reverse.rend()));
    held_reverse.clear();
  } else if (faults.batch_window > 0) {
    for (auto& h : plan) held_batch.push_back(std::move(h));
    if (held_batch.size() < faults.batch_window) return;
    // The merged batch travels on the blocks of the oldest part but with the extra delay of the
    // reply that filled the window.
    Held one{held_batch.front().blocks, {}, extra};
    for (auto& h : held_batch)
      for (auto& m : h.batch) one.batch.push_back(std::move(m));
    held_batch.clear();
    plan = {std::move(one)};
  }
  deliver_later(std::move(plan));
}

// Every part of a plan travels on its own reply blocks; the plan lands in order.
void Impl::deliver_later(std::vector<Held> plan) {
  milliseconds longest{0};
  std::vector<Held> ready;
  for (auto& h : plan) {
    // Counted message by message, rounded up, with at least one block each; two messages never
    // share a block.
    std::size_t need = blocks_for(h.batch);
    if (need > h.blocks->left) {  // too big for the reply blocks left
      ++counters.replies_lost;
      // Only this part is lost; a smaller one later in the plan may still fit.
      continue;
    }
    h.blocks->left -= need;
    std::size_t bytes = 0;
    for (auto& m : h.batch) bytes += m.size();
    // One timer serves the whole plan and waits for its slowest part. Separate timers could let a
    // small part overtake a large one.
    longest = std::max(longest, scaled(reply_delay_floor(bytes, h.blocks->timing, opt.relay_send_delay)) + h.extra);
    ready.push_back(std::move(h));
  }
  if (ready.empty()) return;
  auto timer = std::make_shared<asio::steady_timer>(*io, longest);
  // The handler holds the timer's own pointer; without it the timer would be destroyed on return
  // and the wait cancelled.
  timer->async_wait([this, timer, ready = std::move(ready)](boost::system::error_code ec) mutable {
    if (ec) return;
    std::lock_guard l(mu);
    for (auto& h : ready) {
      // Looked up when the timer fires, since the client may have gone meanwhile. Its blocks were
      // spent at planning time and are not given back.
      auto it = sessions.find(h.blocks->client);
      if (it == sessions.end()) {  // the reply blocks died with their client
        ++counters.replies_lost;
        continue;
      }
      deliver(it->second, std::move(h.batch));
    }
  });
}

}  // namespace corvl::sandbox
