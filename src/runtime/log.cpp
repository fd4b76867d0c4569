/*
 * Writes timestamped lines to standard output and, once init_log has opened it, to a file of
 * limited size. One process-wide state holds the level, descriptor and byte count, and its mutex
 * is held for a whole line, so lines from different threads don't mix and rotation can't happen in
 * the middle of a write.
 */
#include "runtime/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace corvl {

namespace {

struct LogState {
  std::mutex mu;
  LogLevel level = LogLevel::Warn;
  std::filesystem::path file;  // empty: no file target
  int fd = -1;
  std::size_t size = 0;
};

// Built on first use, so logging works even from another file's static initialisers.
LogState& state() {
  static LogState s;
  return s;
}

const char* level_name(LogLevel l) {
  switch (l) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "?";
}

int open_log(const std::filesystem::path& p, std::size_t& size) {
  // Appends to what earlier runs wrote. A newly created file is readable and writable by its owner
  // only, and child programs started with exec don't inherit the descriptor.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  struct stat st{};
  size = (fd >= 0 && ::fstat(fd, &st) == 0) ? static_cast<std::size_t>(st.st_size) : 0;
  return fd;
}

// Keeps one older file beside the current one.
void rotate(LogState& s) {
  ::close(s.fd);
  // The rename replaces an earlier ".1" file, and its error is dropped. Callers hold the mutex and
  // must check fd afterwards, since reopening can fail and leave -1.
  std::error_code ec;
  std::filesystem::rename(s.file, std::filesystem::path(s.file).concat(".1"), ec);
  s.fd = open_log(s.file, s.size);
}

}  // namespace

Result<void> init_log(const std::filesystem::path& logs_dir, LogLevel level) {
  std::error_code ec;
  std::filesystem::create_directories(logs_dir, ec);
  if (ec) return err("log folder " + logs_dir.string() + ": " + ec.message());
  auto& s = state();
  std::lock_guard l(s.mu);
  s.level = level;
  s.file = logs_dir / "corvelline.log";
  // A repeated call would otherwise leak the earlier descriptor.
  if (s.fd >= 0) ::close(s.fd);
  s.fd = open_log(s.file, s.size);
  if (s.fd < 0) return err("log file " + s.file.string() + ": cannot open");
  // A file left by an earlier run may already be over the limit.
  if (s.size > kLogFileLimit) rotate(s);
  return ok();
}

void log_line(LogLevel level, std::string_view target, std::string_view message) {
  auto& s = state();
  std::lock_guard l(s.mu);
  // Relies on LogLevel being declared from least to most severe; it filters standard output as
  // well as the file.
  if (level < s.level) return;
  auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string line = std::string(stamp) + " " + level_name(level) + " " + std::string(target) + ": " +
                     std::string(message);
  // Cuts the text to 39999 bytes, so with its newline a line is at most 40000 and always fits an
  // empty file.
  if (line.size() > kLogFileLimit - 1) line.resize(kLogFileLimit - 1);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  if (s.fd < 0) return;
  // With 39950 bytes written, a 60-byte line would make 40010, so the file is rotated first and
  // the line opens the new one.
  if (s.size + line.size() > kLogFileLimit) rotate(s);
  if (s.fd < 0) return;
  if (::write(s.fd, line.data(), line.size()) > 0) s.size += line.size();
}

}  // namespace corvl
