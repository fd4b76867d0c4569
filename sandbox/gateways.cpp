// Loopback gateways: the client links, the handshake, message routing with the delays the
// client's timing asks for (scaled), and loop cover counting.
#include "nym/standin/recipient.hpp"
#include "nym/standin/wire.hpp"
#include "sandbox_impl.hpp"

namespace corvl::sandbox {

namespace {

// Rounds up, and an empty payload still costs one packet. Exactly kPacketBytes is one packet, one
// byte more is two.
std::size_t packets(std::size_t bytes) { return std::max<std::size_t>(1, (bytes + kPacketBytes - 1) / kPacketBytes); }

milliseconds at_least_1(milliseconds d) { return std::max(d, milliseconds(1)); }

std::string frame(Json head, std::vector<std::string> parts = {}) {
  WireFrame f;
  f.head = std::move(head);
  f.parts = std::move(parts);
  return encode_frame(f);
}

// Runs with impl.mu held by run_session. The ack means the gateway took the message, not that it
// arrived; a refused send gets a nack, is not counted and takes no place in the departure queue.
void on_send(Impl& impl, const std::shared_ptr<Session>& s, WireFrame& f) {
  auto seq = f.head.value("seq", std::uint64_t{0});
  auto to = f.head.value("to", std::string());
  auto surbs = f.head.value("surbs", std::size_t{0});
  std::string payload = f.parts.empty() ? std::string() : std::move(f.parts[0]);
  if (impl.faults.fail_sends) {
    impl.write(s, frame({{"t", "nack"}, {"seq", seq}, {"reason", "gateway rejected the message"}}));
    return;
  }
  impl.write(s, frame({{"t", "ack"}, {"seq", seq}}));
  ++impl.counters.clients[s->record].messages_sent;
  impl.counters.clients[s->record].sent_at.push_back(Clock::now());
  // Fires once. The ack is already being written, and its completion needs the lock held here, so
  // it sees the flag and closes the link after the ack is out. The message itself still travels
  // on.
  if (impl.faults.close_after_send) {
    impl.faults.close_after_send = false;
    s->close_when_flushed = true;
    ++impl.counters.gateway_closes;
  }
  auto now = Clock::now();
  auto sending = impl.scaled(packets(payload.size()) * at_least_1(s->timing.message_sending_delay));
  // Messages of one client leave one after another: two that take 20 ms each, sent together at
  // time 0, leave at 20 and 40. The mix delay is added per message afterwards and does not hold up
  // the next one.
  s->next_departure = std::max(now, s->next_departure) + sending;
  auto arrival = s->next_departure + impl.scaled(kMixHops * at_least_1(s->timing.average_packet_delay));
  auto blocks = std::make_shared<ReplyBlocks>(ReplyBlocks{s->id, surbs, s->timing});
  auto timer = std::make_shared<asio::steady_timer>(*impl.io, arrival);
  while (!s->departing.empty() && s->departing.front().first <= now) s->departing.pop_front();
  // The timer fires at arrival but is filed under the departure time, because that decides whether
  // on_withdraw may still cancel it.
  s->departing.emplace_back(s->next_departure, timer);
  // The handler owns the timer, so dropping the queue entry does not stop a message under way. A
  // cancelled timer arrives with an error and routes nothing.
  timer->async_wait([&impl, timer, to, payload = std::move(payload), blocks](boost::system::error_code ec) mutable {
    if (ec) return;
    std::lock_guard l(impl.mu);
    impl.route(to, std::move(payload), std::move(blocks));
  });
}

// The client gave up what it has not sent yet: those messages never leave, the next goes at once.
void on_withdraw(Impl& impl, const std::shared_ptr<Session>& s) {
  const auto now = Clock::now();
  std::size_t dropped = 0;
  // Departure times never decrease, so walking from the back can stop at the first message that
  // has left. At time 25 with departures 20, 40 and 60, the last two are cancelled and the first
  // goes on to arrive.
  while (!s->departing.empty() && s->departing.back().first > now) {
    s->departing.back().second->cancel();
    s->departing.pop_back();
    ++dropped;
  }
  if (dropped == 0) return;
  s->next_departure = now;
  impl.counters.clients[s->record].messages_withdrawn += dropped;
}

// Counts the link for as long as the session coroutine lives, whichever way it ends. The
// destructor locks impl.mu, so a lock taken in the same scope must be declared after this object
// and thus be released first.
struct OpenLink {
  explicit OpenLink(Impl& i) : impl(i) {
    std::lock_guard l(impl.mu);
    ++impl.counters.open_links;
  }
  ~OpenLink() {
    std::lock_guard l(impl.mu);
    --impl.counters.open_links;
  }
  Impl& impl;
};

// Serves one client link: handshake, registration, then a frame loop until a bye or an exception.
// Each lock_guard lives in a scope that ends before the next co_await, so the mutex is never held
// across a suspension.
Task<void> run_session(Impl& impl, tcp::socket sock, std::size_t node) {
  OpenLink open(impl);
  auto s = std::make_shared<Session>(std::move(sock));
  const std::string gw = impl.nodes[node].id;
  bool orderly = false;
  try {
    WireFrame hello = co_await read_frame(s->sock);
    co_await wait_while_held(impl, "handshake");
    bool stall, refuse;
    std::string reason = "gateway is not accepting clients";
    {
      std::lock_guard l(impl.mu);
      stall = impl.faults.stall_all || impl.faults.stalled_gateways.count(gw);
      refuse = impl.faults.refuse_all || impl.faults.refusing_gateways.count(gw);
      if (auto f = impl.faults.failing.find("handshake"); f != impl.faults.failing.end()) {
        refuse = true;
        reason = f->second;
      }
    }
    if (stall) {  // keep the link open, answer nothing
      // Left only when the read throws. The session was never registered, so the cleanup at the
      // end skips it.
      for (;;) co_await read_frame(s->sock);
    }
    std::string id = hello.head.value("identity", ""), enc = hello.head.value("encryption", "");
    std::string address = id + "." + enc + "@" + gw;
    bool wrong_gateway = hello.head.value("t", "") != "hello" || hello.head.value("gateway", "") != gw;
    if (refuse || wrong_gateway || !parse_recipient(address)) {
      if (!refuse) reason = "handshake not understood";
      std::string refusal = frame(Json{{"t", "refused"}, {"reason", reason}});
      co_await asio::async_write(s->sock, asio::buffer(refusal), asio::use_awaitable);
      co_return;
    }
    {
      std::lock_guard l(impl.mu);
      // The cleanup takes a zero id to mean "never registered", so next_session must not hand out
      // zero.
      s->id = impl.next_session++;
      s->address = address;
      s->timing = client_timing_from_json(hello.head.value("timing", Json::object()));
      // Taken before the push, so it is the position of the new record. An index stays valid when
      // the list grows, but records must not be removed or reordered.
      s->record = impl.counters.clients.size();
      impl.counters.clients.push_back(ClientRecord{s->id, address, gw, s->timing, true, false, false, 0, 0, {}, 0});
      ++impl.counters.live_clients;
      impl.sessions[s->id] = s;
      impl.session_by_address[address] = s;
      impl.write(s, frame({{"t", "welcome"}}));
    }
    for (;;) {
      WireFrame f = co_await read_frame(s->sock);
      auto t = f.head.value("t", "");
      std::lock_guard l(impl.mu);
      if (t == "send") {
        on_send(impl, s, f);
      } else if (t == "withdraw") {
        on_withdraw(impl, s);
      } else if (t == "cover") {
        ++impl.counters.clients[s->record].cover_packets;
      } else if (t == "bye") {
        orderly = true;
        // Set before the write so that the link closes once the bye and everything queued ahead of
        // it has been sent.
        s->close_when_flushed = true;
        impl.write(s, frame({{"t", "bye"}}));
        break;
      }
    }
  } catch (const std::exception&) {
  }
  std::lock_guard l(impl.mu);
  if (s->id) impl.end_session(s, orderly);
}

}  // namespace

// The delay on_send imposes on a message with no others queued ahead, before scaling. With an
// empty payload and both delays zero it is 1 + kMixHops milliseconds.
milliseconds forward_delay_floor(std::size_t bytes, const ClientTiming& t) {
  return packets(bytes) * at_least_1(t.message_sending_delay) + kMixHops * at_least_1(t.average_packet_delay);
}

// Unlike the client's own delays, relay_send_delay is used as given, so zero stays zero.
milliseconds reply_delay_floor(std::size_t bytes, const ClientTiming& t, milliseconds relay_send_delay) {
  return packets(bytes) * relay_send_delay + kMixHops * at_least_1(t.average_packet_delay);
}

// Truncates to whole milliseconds: 3 ms at a scale of 0.5 gives 1 ms, and 1 ms gives 0.
milliseconds Impl::scaled(milliseconds d) const {
  return std::chrono::duration_cast<milliseconds>(std::chrono::duration<double, std::milli>(d.count() * opt.delay_scale));
}

// Call with mu held. One write is in flight per socket at a time; later frames wait in out, which
// keeps them whole and in order. Frames for a closed session are dropped.
void Impl::write(const std::shared_ptr<Session>& s, std::string bytes) {
  if (s->closed) return;
  s->out.push_back(std::move(bytes));
  if (s->writing) return;
  s->writing = true;
  // The pending write holds the step; the step holds itself only weakly, so a write still in
  // flight when the sandbox stops takes the session with it.
  auto step = std::make_shared<std::function<void()>>();
  *step = [this, s, self = std::weak_ptr(step)] {
    // Succeeds because whoever runs the step, write() or the completion handler, holds a strong
    // reference.
    auto step = self.lock();
    if (s->out.empty() || s->closed) {
      s->writing = false;
      if (s->close_when_flushed && !s->closed) {
        s->closed = true;
        boost::system::error_code ignored;
        s->sock.shutdown(tcp::socket::shutdown_both, ignored);
        s->sock.close(ignored);
      }
      return;
    }
    // asio only borrows the buffer, so the front string has to stay in the queue until the
    // completion handler removes it. That handler takes mu because the step expects it held.
    asio::async_write(s->sock, asio::buffer(s->out.front()), [this, s, step](boost::system::error_code ec, std::size_t) {
      std::lock_guard l(mu);
      if (ec) {
        s->closed = true;
        s->out.clear();
      } else {
        s->out.pop_front();
      }
      (*step)();
    });
  };
  (*step)();
}

// Call with mu held. The erase makes a second call for the same session do nothing, so the
// counters move once.
void Impl::end_session(const std::shared_ptr<Session>& s, bool orderly) {
  if (!sessions.erase(s->id)) return;
  session_by_address.erase(s->address);
  auto& rec = counters.clients[s->record];
  rec.live = false;
  --counters.live_clients;
  if (orderly) {
    rec.orderly_close = true;
    ++counters.orderly_closes;
  } else if (!s->close_when_flushed) {  // a link the gateway cut itself is neither
    rec.abrupt_close = true;
    ++counters.abrupt_closes;
  }
  // With a write still in flight the socket is left to the write step, so a queued bye reply is
  // not cut off.
  if (!s->writing && !s->closed) {
    s->closed = true;
    boost::system::error_code ignored;
    s->sock.close(ignored);
  }
}

// Relay addresses are tried before clients. The reply blocks go on only to a relay; a message from
// client to client arrives without them.
void Impl::route(const std::string& to, std::string payload, std::shared_ptr<ReplyBlocks> blocks) {
  for (std::size_t i = 0; i < relay_addresses.size(); ++i)
    if (relay_addresses[i] == to) return relay_receive(i, std::move(payload), std::move(blocks));
  auto it = session_by_address.find(to);
  if (it == session_by_address.end()) return;  // nobody there: the message is lost
  deliver(it->second, {std::move(payload)});
}

void Impl::deliver(const std::shared_ptr<Session>& s, std::vector<std::string> messages) {
  // Must copy the messages before the next line moves them into the frame.
  counters.deliveries.push_back(ReplyDelivery{s->id, messages, Clock::now()});
  write(s, frame({{"t", "deliver"}}, std::move(messages)));
}

void start_gateway(Impl& impl, std::shared_ptr<tcp::acceptor> acceptor, std::size_t node) {
  accept_connections(impl, std::move(acceptor), "gateway:" + impl.nodes[node].id, [&impl, node](tcp::socket sock) {
    boost::system::error_code ec;
    sock.set_option(tcp::no_delay(true), ec);
    return run_session(impl, std::move(sock), node);
  });
}

}  // namespace corvl::sandbox
