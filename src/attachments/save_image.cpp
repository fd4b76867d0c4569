/*
 * Decodes base64 picture data, asks the user for a destination and writes the bytes there,
 * answering with the path as text. Decoding comes before the dialog, so bad data fails without
 * asking anything, and the write itself goes through run_blocking.
 */
#include "attachments/save_image.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/base64.hpp"
#include "runtime/commands.hpp"

namespace corvl {

namespace {
Error os_error(int code) { return err(std::system_category().message(code)); }
}  // namespace

Result<void> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the write's own code is kept first.
      int code = errno;
      ::close(fd);
      return os_error(code);
    }
    // A write may take fewer bytes than asked; the loop goes on from there.
    done += static_cast<std::size_t>(n);
  }
  // A delayed write error (disk full on a network folder) shows up here.
  if (::close(fd) != 0 && errno != EINTR) return os_error(errno);
  return ok();
}

std::string path_display_text(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

Task<Result<Json>> cmd_save_image(CommandContext ctx, Args args) {
  auto bytes = base64_decode(args.text("data"));
  if (!bytes) co_return err("bad image data: " + bytes.error_text());
  auto chosen = co_await ctx.app->choose_save_path(args.text("filename"));
  if (!chosen) co_return chosen.error();
  // A cancelled dialog is a success carrying null, not an error.
  if (!*chosen) co_return Json(nullptr);
  auto path = std::move(**chosen);
  // Capturing by reference works because both objects live in this coroutine's frame until the
  // await ends.
  auto written = co_await run_blocking(ctx.app->runtime(), [&path, &bytes] { return write_whole_file(path, *bytes); });
  if (!written) co_return written.error();
  co_return Json(path_display_text(path));
}

}  // namespace corvl
