// The connected stand-in client: one link to its gateway, a reader, a write queue and
// the loop cover stream, all on the link's strand.
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <random>

#include "nym/standin/mixnet_builder.hpp"
#include "nym/standin/wire.hpp"

namespace corvl {

namespace {

using Ack = asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;
using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// State of one link, shared by the client object, the two loops and the pending handlers. Each
// holds a shared_ptr, so the Core outlives the client until the last of them finishes. Callers on
// other executors post to the strand for link state and take mu for the inbox fields.
struct Core : std::enable_shared_from_this<Core> {
  Core(asio::ip::tcp::socket s, BuiltMixnetClient b)
      : sock(std::move(s)), strand(sock.get_executor()), built(std::move(b)), cover_timer(strand) {}

  asio::ip::tcp::socket sock;
  // Declared after sock and before cover_timer because members are initialised in that order: it
  // is read from sock, and the timer is built on it.
  asio::any_io_executor strand;
  BuiltMixnetClient built;
  asio::steady_timer cover_timer;

  // Strand only.
  std::deque<std::string> out;
  // Keeps one async_write on the socket at a time, so frames cannot interleave. enqueue() starts a
  // chain of writes only when this is false.
  bool writing = false;
  bool closed = false;
  // Starts at 1 because read_loop() reads a missing "seq" as 0, which then matches no pending
  // send.
  std::uint64_t next_seq = 1;
  // Sends still waiting for an answer, by sequence number. An entry leaves on ack, nack or shut().
  std::map<std::uint64_t, std::shared_ptr<Ack>> acks;
  std::shared_ptr<Wake> on_closed;

  // Shared with receivers on other executors.
  std::mutex mu;
  std::deque<std::string> inbox;
  // Set by shut() and not reset. Messages already in the inbox can still be received afterwards.
  bool ended = false;
  std::list<std::shared_ptr<Wake>> waiters;

  // Separate from the constructor because shared_from_this() needs a shared_ptr that already owns
  // the object.
  void start() {
    asio::co_spawn(strand, read_loop(shared_from_this()), asio::detached);
    if (!built.timing.disable_loop_cover) asio::co_spawn(strand, cover_loop(shared_from_this()), asio::detached);
  }

  void enqueue(const WireFrame& f) {
    if (closed) return;
    // Appending to a deque does not move its elements, so the buffer of a write in progress stays
    // valid.
    out.push_back(encode_frame(f));
    if (!writing) write_next();
  }

  void write_next() {
    if (out.empty() || closed) {
      writing = false;
      return;
    }
    writing = true;
    // The front frame stays queued until its write completes, since asio::buffer only refers to
    // its bytes. The handler then removes it and starts the next one.
    asio::async_write(sock, asio::buffer(out.front()),
                      asio::bind_executor(strand, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                        if (ec) return self->shut("link to the gateway is broken");
                        self->out.pop_front();
                        self->write_next();
                      }));
  }

  // Ends the link: fails pending sends, ends the incoming stream, wakes everybody.
  void shut(const std::string& why) {
    // shut() can run more than once: closing the socket makes a pending read or write fail, and
    // that failure leads back here. The socket is closed on the first call only, and acks is empty
    // by the second.
    if (!closed) {
      closed = true;
      boost::system::error_code ignored;
      sock.close(ignored);
      cover_timer.cancel();
    }
    for (auto& [seq, ch] : acks) ch->try_send(boost::system::error_code{}, why);
    acks.clear();
    if (on_closed) on_closed->try_send(boost::system::error_code{});
    // Setting ended under mu means a receiver either sees it before waiting or is already in
    // waiters and gets woken.
    std::lock_guard l(mu);
    ended = true;
    wake_receivers();
  }

  void deliver(std::vector<std::string> batch) {
    std::lock_guard l(mu);
    for (auto& m : batch) inbox.push_back(std::move(m));
    wake_receivers();
  }

  void put_back(std::vector<std::string> batch) {
    std::lock_guard l(mu);
    // Returned messages go to the front to keep arrival order: putting back a, b when c has
    // arrived since gives a, b, c.
    inbox.insert(inbox.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    wake_receivers();
  }

  // Under mu.
  void wake_receivers() {
    // Each Wake has room for one signal, so a wake sent before the receiver starts waiting is kept
    // for it.
    for (auto& w : waiters) w->try_send(boost::system::error_code{});
    waiters.clear();
  }

  // Dispatches incoming frames until "bye" or an exception, such as a broken link or malformed
  // frame. Other frame names are skipped. Both exits reach the shut() call after the try block,
  // which releases waiting senders and receivers.
  static Task<void> read_loop(std::shared_ptr<Core> self) {
    try {
      for (;;) {
        WireFrame f = co_await read_frame(self->sock);
        auto t = f.head.value("t", "");
        if (t == "deliver") {
          self->deliver(std::move(f.parts));
        } else if (t == "ack" || t == "nack") {
          auto seq = f.head.value("seq", std::uint64_t{0});
          auto it = self->acks.find(seq);
          if (it != self->acks.end()) {
            // The channel carries the failure text, and send() takes an empty one as success.
            it->second->try_send(boost::system::error_code{}, t == "ack" ? "" : f.head.value("reason", "rejected"));
            self->acks.erase(it);
          }
        } else if (t == "bye") {
          break;
        }
      }
    } catch (const std::exception&) {
    }
    self->shut("link to the gateway is closed");
  }

  // Sends cover frames at random, exponentially distributed intervals around the configured mean.
  // They join the same queue as real sends.
  static Task<void> cover_loop(std::shared_ptr<Core> self) {
    std::mt19937_64 rng(std::random_device{}());
    // The floor of 1 keeps the rate 1.0 / mean finite when the configured delay is zero.
    double mean = static_cast<double>(std::max<std::int64_t>(self->built.timing.loop_cover_delay.count(), 1));
    std::exponential_distribution<double> gap(1.0 / mean);
    while (!self->closed) {
      // Converted to microseconds to keep fractions of a millisecond: a draw of 2.5 waits 2500 µs.
      self->cover_timer.expires_after(std::chrono::microseconds(static_cast<std::int64_t>(gap(rng) * 1000)));
      boost::system::error_code ec;
      co_await self->cover_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      // shut() cancels the timer, which ends the wait with an error and so the loop.
      if (ec || self->closed) break;
      WireFrame f;
      f.head = Json{{"t", "cover"}};
      self->enqueue(f);
    }
  }
};

class StandinClient : public MixnetClient {
 public:
  explicit StandinClient(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  // Dropped without a disconnect: the link is cut at once.
  ~StandinClient() override {
    // shut() has to run on the strand, and the captured core keeps the state alive after the
    // client is gone. Without this the read loop would hold the Core and its socket open.
    asio::post(core_->strand, [c = core_] { c->shut("client dropped"); });
  }

  std::string own_address() const override {
    Recipient r{core_->built.identity.public_key, core_->built.encryption.public_key, core_->built.gateway.identity};
    return recipient_text(r);
  }

  // Queues the message on the strand, then waits for the gateway's ack or nack, or for the link to
  // end. Success therefore means acknowledged by the gateway, not merely written.
  Task<Result<void>> send(std::string recipient, std::string message, std::size_t reply_blocks) override {
    auto ch = std::make_shared<Ack>(co_await asio::this_coro::executor, 1);
    auto c = core_;
    asio::post(c->strand, [c, ch, recipient = std::move(recipient), message = std::move(message), reply_blocks]() mutable {
      if (c->closed) {
        ch->try_send(boost::system::error_code{}, "link to the gateway is closed");
        return;
      }
      auto seq = c->next_seq++;
      // Registered before the frame is queued, so the answer always finds its entry.
      c->acks[seq] = ch;
      WireFrame f;
      f.head = Json{{"t", "send"}, {"seq", seq}, {"to", recipient}, {"surbs", reply_blocks}};
      f.parts.push_back(std::move(message));
      c->enqueue(f);
    });
    auto failure = co_await ch->async_receive(asio::use_awaitable);
    if (!failure.empty()) co_return err(failure);
    co_return ok();
  }

  // Returns everything in the inbox as one batch, waiting while it is empty. An ended stream is
  // reported only once the inbox has been drained.
  Task<Result<std::vector<std::string>>> receive() override {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
      std::shared_ptr<Wake> w;
      {
        std::lock_guard l(core_->mu);
        if (!core_->inbox.empty() || core_->ended) {
          w = nullptr;
        } else {
          w = std::make_shared<Wake>(ex, 1);
          // Registered under the same lock as the emptiness check, so a message arriving in
          // between cannot be missed.
          core_->waiters.push_back(w);
        }
      }
      if (w) {
        boost::system::error_code ec;
        co_await w->async_receive(asio::redirect_error(asio::use_awaitable, ec));
        {
          std::lock_guard l(core_->mu);
          // A normal wake has already cleared the list; this matters when the wait was cancelled
          // and the entry is still there.
          core_->waiters.remove(w);
        }
        if (ec) throw boost::system::system_error(ec);
      } else {
        // Always give the caller's other branches a turn before taking anything.
        co_await asio::post(ex, asio::use_awaitable);
      }
      // A receive that lost a race takes nothing.
      if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
        throw boost::system::system_error(asio::error::operation_aborted);
      // Checked again because another receiver may have emptied the inbox first; then the loop
      // goes back to waiting. Nothing suspends between this lock and the return.
      std::lock_guard l(core_->mu);
      if (!core_->inbox.empty()) {
        std::vector<std::string> batch(std::make_move_iterator(core_->inbox.begin()),
                                       std::make_move_iterator(core_->inbox.end()));
        core_->inbox.clear();
        co_return batch;
      }
      if (core_->ended) co_return err("the incoming stream has ended");
    }
  }

  void put_back(std::vector<std::string> batch) override {
    if (!batch.empty()) core_->put_back(std::move(batch));
  }

  // The gateway paces what the client sent; it drops what has not left. Later sends follow on the link.
  Task<void> withdraw_unsent() override {
    auto c = core_;
    asio::post(c->strand, [c] {
      WireFrame f;
      f.head = Json{{"t", "withdraw"}};
      c->enqueue(f);
    });
    co_return;
  }

  // Sends "bye" behind the frames already queued, then waits for shut(), which runs when the
  // gateway answers "bye", the link closes or a write fails. A cancelled wait returns without
  // throwing.
  Task<void> disconnect() override {
    auto done = std::make_shared<Wake>(co_await asio::this_coro::executor, 1);
    auto c = core_;
    asio::post(c->strand, [c, done] {
      if (c->closed) {
        done->try_send(boost::system::error_code{});
        return;
      }
      c->on_closed = done;
      WireFrame f;
      f.head = Json{{"t", "bye"}};
      c->enqueue(f);
    });
    boost::system::error_code ec;
    co_await done->async_receive(asio::redirect_error(asio::use_awaitable, ec));
  }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

// The socket must already be connected. Its executor becomes the strand that the loops and
// handlers run on.
std::unique_ptr<MixnetClient> make_standin_client(asio::ip::tcp::socket sock, BuiltMixnetClient built) {
  auto core = std::make_shared<Core>(std::move(sock), std::move(built));
  core->start();
  return std::make_unique<StandinClient>(std::move(core));
}

}  // namespace corvl
