/*
 * Fetches one HTTPS resource by driving libcurl's multi-socket interface from asio. https_get
 * starts run_transfer on a strand made for that request; run_transfer sets up a Transfer, adds the
 * handle and sleeps on a channel until curl reports the end. Meanwhile curl asks for sockets and
 * timeouts through on_socket and on_timer, asio waits for them, and action passes each event back
 * to curl. Pending waits share ownership of the Transfer, so a late wakeup checks the closed flag
 * or the socket map before it goes on.
 */
#include "nym/https_get.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <boost/asio/experimental/channel.hpp>
#include <map>
#include <memory>
#include <string>

namespace corvl {

namespace {

using Strand = asio::any_io_executor;  // always a strand here

// libcurl, loaded with the first request rather than with the program: with what it links it
// costs the start about 15 ms. Kept for the life of the process. Each function it is used for is
// named once here, as curl_<name>.
#define CORVL_CURL_FUNCTIONS(X)                                                                       \
  X(global_init) X(multi_init) X(multi_cleanup) X(multi_setopt) X(multi_add_handle) X(multi_remove_handle) \
  X(multi_socket_action) X(multi_info_read) X(easy_init) X(easy_cleanup) X(easy_setopt) X(easy_getinfo)  \
  X(easy_strerror)

// decltype takes each pointer's type from curl's header without needing the symbol at link time.
// The pointers may be called only while error is empty.
struct CurlApi {
#define CORVL_CURL_FIELD(name) decltype(&::curl_##name) name = nullptr;
  CORVL_CURL_FUNCTIONS(CORVL_CURL_FIELD)
#undef CORVL_CURL_FIELD
  std::string error;  // why the library could not be loaded
};

// The static is initialized once, even with several first callers, so a failed load is remembered
// too and is not tried again.
const CurlApi& curl() {
  static const CurlApi api = [] {
    CurlApi a;
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      // dlerror may return null, from which no std::string may be built.
      const char* why = dlerror();
      a.error = why ? why : "libcurl.so.4";
      return a;
    }
// Only the first missing function is named; later ones leave error as it is.
#define CORVL_CURL_BIND(name)                                                        \
  a.name = reinterpret_cast<decltype(a.name)>(dlsym(lib, "curl_" #name));           \
  if (!a.name && a.error.empty()) a.error = "libcurl has no curl_" #name;
    CORVL_CURL_FUNCTIONS(CORVL_CURL_BIND)
#undef CORVL_CURL_BIND
#undef CORVL_CURL_FUNCTIONS
    if (a.error.empty() && a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) a.error = "libcurl did not start";
    return a;
  }();
  return api;
}

// One transfer driven by curl's multi-socket interface; every callback runs on `strand`.
struct Transfer : std::enable_shared_from_this<Transfer> {
  // curl owns the descriptor and asio only borrows it. `what` is the interest curl last announced;
  // `reading` and `writing` mark a wait in progress, so that no second one is started.
  struct Sock {
    explicit Sock(const Strand& s, curl_socket_t fd) : d(s) { d.assign(fd); }
    asio::posix::stream_descriptor d;
    int what = 0;
    bool reading = false, writing = false;
  };

  // Room for one message lets try_send store the completion even when nobody is receiving yet.
  explicit Transfer(const Strand& s) : strand(s), timer(s), done_ch(s, 1) {}
  ~Transfer() { close(); }

  Strand strand;
  asio::steady_timer timer;
  asio::experimental::channel<void(boost::system::error_code)> done_ch;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  // Wait handlers compare the Sock's address as well as the key, since a descriptor number can be
  // used again after a removal.
  std::map<curl_socket_t, std::unique_ptr<Sock>> socks;
  std::string body;
  // curl may write here as long as the easy handle exists, so the buffer lives beside it.
  // Zero-filled, it reads as no detail until curl writes one.
  char errbuf[CURL_ERROR_SIZE] = {};
  CURLcode result = CURLE_OK;
  bool finished = false, closed = false;

  // Runs its body once, though both Closer and the destructor call it. The easy handle leaves the
  // multi handle before either is cleaned up, the order libcurl asks for.
  void close() {
    if (closed) return;
    closed = true;
    if (multi && easy) curl().multi_remove_handle(multi, easy);
    // release cancels the waits but leaves the descriptor open; destroying an assigned
    // stream_descriptor would close it under curl. It comes before multi_cleanup, which closes the
    // connections curl still keeps.
    for (auto& [fd, s] : socks) s->d.release();
    socks.clear();
    timer.cancel();
    if (easy) curl().easy_cleanup(easy);
    if (multi) curl().multi_cleanup(multi);
    easy = nullptr;
    multi = nullptr;
  }

  void action(curl_socket_t fd, int mask) {
    if (closed) return;
    int running = 0;
    curl().multi_socket_action(multi, fd, mask, &running);
    int left = 0;
    // The result is copied out at once, because a message is not valid after the handle is
    // removed.
    while (CURLMsg* m = curl().multi_info_read(multi, &left)) {
      if (m->msg == CURLMSG_DONE && !finished) {
        finished = true;
        result = m->data.result;
        done_ch.try_send(boost::system::error_code{});
      }
    }
    // An asio wait fires once, so the socket is armed again. If curl dropped it during the call
    // above, arm finds no entry and does nothing.
    if (fd != CURL_SOCKET_TIMEOUT) arm(fd);
  }

  // Starts a wait for each direction curl wants that has none running. CURL_POLL_INOUT is 3, IN
  // (1) plus OUT (2), so both waits can be pending on one socket.
  void arm(curl_socket_t fd) {
    if (closed) return;
    auto it = socks.find(fd);
    if (it == socks.end()) return;
    Sock& s = *it->second;
    auto self = shared_from_this();
    if ((s.what & CURL_POLL_IN) && !s.reading) {
      s.reading = true;
      s.d.async_wait(asio::posix::descriptor_base::wait_read, [self, fd, sp = &s](boost::system::error_code ec) {
        // The Sock may be gone by now: sp is only compared, not followed, until the map confirms
        // it.
        auto it = self->socks.find(fd);
        if (it == self->socks.end() || it->second.get() != sp) return;
        sp->reading = false;
        if (!ec) self->action(fd, CURL_CSELECT_IN);
      });
    }
    if ((s.what & CURL_POLL_OUT) && !s.writing) {
      s.writing = true;
      s.d.async_wait(asio::posix::descriptor_base::wait_write, [self, fd, sp = &s](boost::system::error_code ec) {
        auto it = self->socks.find(fd);
        if (it == self->socks.end() || it->second.get() != sp) return;
        sp->writing = false;
        if (!ec) self->action(fd, CURL_CSELECT_OUT);
      });
    }
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* t = static_cast<Transfer*>(user);
    if (what == CURL_POLL_REMOVE) {
      auto it = t->socks.find(fd);
      if (it != t->socks.end()) {
        // curl closes the descriptor itself, so it is given up here without closing.
        it->second->d.release();
        t->socks.erase(it);
      }
      return 0;
    }
    auto& s = t->socks[fd];
    if (!s) s = std::make_unique<Sock>(t->strand, fd);
    // A wait already started is not cancelled when curl narrows its interest; it reports once and
    // is then not renewed.
    s->what = what;
    // Waits are armed after curl returns: it must not be re-entered from here.
    asio::post(t->strand, [self = t->shared_from_this(), fd] { self->arm(fd); });
    return 0;
  }

  // curl has one timeout per multi handle, so a new value replaces the old and -1 just removes it.
  // Even 0 ms goes through the timer, which keeps curl from being re-entered inside its own
  // callback.
  static int on_timer(CURLM*, long ms, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->timer.cancel();
    if (ms < 0) return 0;
    t->timer.expires_after(std::chrono::milliseconds(ms));
    t->timer.async_wait([self = t->shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->action(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    // The data has no terminating zero, hence the explicit length. Returning any other count than
    // size * n would make curl abort the transfer.
    static_cast<Transfer*>(user)->body.append(data, size * n);
    return size * n;
  }
};

// Must run on a strand, since Transfer has no locks. The parameters are taken by value because the
// coroutine can outlive the caller's arguments.
Task<Result<HttpReply>> run_transfer(std::string url, std::chrono::milliseconds limit,
                                     std::optional<std::string> ca_file) {
  if (!curl().error.empty()) co_return err("the HTTPS client could not be loaded: " + curl().error);
  Strand strand = co_await asio::this_coro::executor;
  auto t = std::make_shared<Transfer>(strand);
  // Closes on every way out, an exception from a cancelled wait included. Dropping the coroutine's
  // reference would not be enough: the pending waits hold the Transfer as well.
  struct Closer {
    std::shared_ptr<Transfer> t;
    ~Closer() { t->close(); }
  } closer{t};
  t->multi = curl().multi_init();
  t->easy = curl().easy_init();
  if (!t->multi || !t->easy) co_return err("could not create the HTTPS client");
  CURL* e = t->easy;
  curl().easy_setopt(e, CURLOPT_URL, url.c_str());
  curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // curl reads this variadic argument as a long, so the cast is required. A limit of 0 would mean
  // no time limit to curl.
  curl().easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // Replaces curl's default CA file for this request.
  if (ca_file) curl().easy_setopt(e, CURLOPT_CAINFO, ca_file->c_str());
  curl().easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl().easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl().easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  // The callbacks have to be in place before multi_add_handle, which asks for the first timeout
  // and so sets the transfer going.
  curl().multi_setopt(t->multi, CURLMOPT_SOCKETFUNCTION, &Transfer::on_socket);
  curl().multi_setopt(t->multi, CURLMOPT_SOCKETDATA, t.get());
  curl().multi_setopt(t->multi, CURLMOPT_TIMERFUNCTION, &Transfer::on_timer);
  curl().multi_setopt(t->multi, CURLMOPT_TIMERDATA, t.get());
  if (curl().multi_add_handle(t->multi, e) != CURLM_OK) co_return err("could not start the HTTPS request");
  co_await t->done_ch.async_receive(asio::use_awaitable);
  if (t->result != CURLE_OK) {
    std::string text = curl().easy_strerror(t->result);
    if (t->errbuf[0]) text += std::string(": ") + t->errbuf;
    co_return err(text);
  }
  HttpReply r;
  // Redirects and error statuses such as 404 arrive here as successful replies, as neither
  // following nor failing on them is switched on; callers must check status.
  curl().easy_getinfo(e, CURLINFO_RESPONSE_CODE, &r.status);
  r.body = std::move(t->body);
  co_return r;
}

}  // namespace

Task<Result<HttpReply>> https_get(std::string url, std::chrono::milliseconds limit,
                                  std::optional<std::string> ca_file) {
  // The transfer runs on a strand of its own so that curl's callbacks never overlap.
  auto ex = co_await asio::this_coro::executor;
  // The caller stays suspended until the transfer ends and then resumes on its own executor.
  co_return co_await asio::co_spawn(asio::make_strand(ex),
                                    run_transfer(std::move(url), limit, std::move(ca_file)), asio::use_awaitable);
}

}  // namespace corvl
