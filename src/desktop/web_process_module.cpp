// The module every web process of ours loads at its start (a web extension of the engine). It
// names the process by the page it hosts, "corvl-page" for the window's and "corvl-reader" for
// the pictures' reader, so a process list tells the two apart. And it keeps a thread's errno
// across the engine's thread-suspend signal. The script engine's collector stops
// a thread whose stack it scans with that signal, and the signal's handler ends in sigsuspend,
// which leaves EINTR in the stopped thread's errno. The shader compiler that paints a blur reads
// each number with errno = 0, strtoull, errno == 0, so a stop between those reads a plain "28" as
// "integer is too large", and the web process ends with a fatal error.
#include <sys/prctl.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/navigation_policy.hpp"
#include "desktop/reader_views.hpp"

namespace {

void (*engine_handler)(int, siginfo_t*, void*) = nullptr;

void keep_errno(int signal, siginfo_t* info, void* context) {
  const int saved = errno;
  engine_handler(signal, info, context);
  errno = saved;
}

// The engine's suspend signal: JSC_SIGNAL_FOR_GC as the engine reads it, else its default SIGUSR1.
int suspend_signal() {
  const char* chosen = std::getenv("JSC_SIGNAL_FOR_GC");
  if (chosen && *chosen) {
    char* end = nullptr;
    const long n = std::strtol(chosen, &end, 10);
    if (*end == '\0' && n > 0 && n < NSIG) return static_cast<int>(n);
  }
  return SIGUSR1;
}

// Named once, at its first page of ours.
void on_page_uri(WebKitWebPage* page, GParamSpec*, gpointer) {
  static bool named = false;
  const char* got = webkit_web_page_get_uri(page);
  const std::string_view uri = got ? got : "";
  if (named || !uri.starts_with(std::string(corvl::kAppOrigin) + "/")) return;
  named = true;
  prctl(PR_SET_NAME, uri.starts_with(corvl::kReaderPage) ? "corvl-reader" : "corvl-page");
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "notify::uri", G_CALLBACK(on_page_uri), nullptr);
}

}  // namespace

// Called by the engine once its own signal handlers are in place, before any page loads.
extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  const int signal = suspend_signal();
  struct sigaction action {};
  if (sigaction(signal, nullptr, &action) != 0) return;
  if (!(action.sa_flags & SA_SIGINFO) || !action.sa_sigaction || action.sa_sigaction == keep_errno) return;
  engine_handler = action.sa_sigaction;
  action.sa_sigaction = keep_errno;
  sigaction(signal, &action, nullptr);
}
