/*
 * Opens an existing file first and creates one only on ENOENT, so a later failure deletes just
 * what this call made; the descriptor that passes the checks goes to the caller with its lock.
 */
#include "platform/recording_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_descriptor.h"

namespace krv::host {

console::Result<RecordingFile> openRecordingFile(const std::string& path,
                                                 std::string_view unseekable) {
  // Without O_TRUNC, a file that was already there keeps its contents even when the lock is
  // refused.
  constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  bool created = false;
  FileDescriptor fd(::open(path.c_str(), kFlags));
  if (!fd.valid() && errno == ENOENT) {
    fd.reset(::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644));
    created = fd.valid();
  }
  if (!fd.valid()) {
    struct stat link {};
    // Nothing where it points, and O_EXCL will not create it through the link.
    if (errno == EEXIST && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return console::Failure{"it is a symbolic link to a file that does not exist"};
    }
    return console::Failure{errno == ENXIO ? "it is a FIFO that no program is reading"
                                           : std::strerror(errno)};
  }
  auto fail = [&](std::string reason) {
    fd.reset();
    if (created) ::unlink(path.c_str());
    return console::Failure{std::move(reason)};
  };
  if (!unseekable.empty() && ::lseek(fd.get(), 0, SEEK_SET) < 0) {
    return fail(std::string(unseekable));
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // The reason becomes a string before fail closes the descriptor, which could change errno.
    return fail(errno == EWOULDBLOCK ? "another program is recording to it" : std::strerror(errno));
  }
  // O_NONBLOCK was for the open alone: left on, a write to a full FIFO would fail with EAGAIN
  // instead of waiting.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return RecordingFile{fd.release(), created};
}

}  // namespace krv::host
