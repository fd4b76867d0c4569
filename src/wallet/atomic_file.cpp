/*
 * Replaces files so that a crash leaves either the old or the new content under the target name,
 * and prepares the private folder that holds them. System call failures are turned into error
 * texts from errno, which is read before another call can change it.
 */
#include "wallet/atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace corvl {

namespace {

Error os_error(int e) { return err(os_error_text(e)); }

Result<void> fsync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  int rc = ::fsync(fd);
  int e = errno;
  ::close(fd);
  if (rc != 0 && e != EINVAL) return os_error(e);  // some file systems cannot sync a folder
  return ok();
}

}  // namespace

std::string os_error_text(int e) {
  return std::error_code(e, std::generic_category()).message() + " (os error " + std::to_string(e) + ")";
}

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  std::filesystem::path p;
  for (const auto& part : dir) {
    p /= part;
    // EEXIST also comes back when the name belongs to a plain file, so the stat below decides
    // whether the last part is a folder.
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
  }
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return os_error(errno);
  if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
  // The mask takes in the setuid, setgid and sticky bits, so a mode of 02700 is reset as well.
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return os_error(errno);
  return ok();
}

Result<void> write_file_atomic(const std::filesystem::path& target, const std::filesystem::path& tmp,
                               std::string_view data) {
  // With O_NOFOLLOW a symbolic link at the tmp name is an error instead of being written through.
  // Both paths must be on one file system, or the rename fails.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return os_error(errno);
  auto fail = [fd](int e) {
    ::close(fd);
    return os_error(e);
  };
  // The mode given to open applies only to a newly created file; this also covers one left by an
  // earlier run.
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // A write may take only part of the data: if 4 of 10 bytes go out, the next round sends 6 from
    // offset 4.
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) return os_error(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return os_error(errno);
  return fsync_dir(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."));
}

Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  int e = errno;
  if (e == EEXIST) return false;
  if (e != EINVAL && e != ENOSYS) return os_error(e);
  // No RENAME_NOREPLACE here: a hard link fails when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return os_error(errno);
  }
  if (::unlink(from.c_str()) != 0) return os_error(errno);
  return true;
}

}  // namespace corvl
