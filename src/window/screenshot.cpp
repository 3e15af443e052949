/*
 * Finds a folder for pictures and writes a screenshot into it as a PNG. The folder search goes
 * from the environment to the user's configuration file and then to home, with an empty string
 * standing for a candidate that gave nothing. Saving encodes the whole picture in memory, claims
 * an unused name, then writes; a save that fails partway removes its file.
 */
#include "window/screenshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include "picture_files/png_writer.h"
#include "platform/file_descriptor.h"

namespace krv::host {

namespace {

bool isFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string nonEmpty(const char* value) {
  return value != nullptr ? std::string(value) : std::string();
}

// The pictures line of user-dirs.dirs, which xdg-user-dirs writes as
// XDG_PICTURES_DIR="$HOME/Pictures" or with an absolute path; nothing else is read there.
std::string userDirsPictures(const Environment& env, const std::string& home) {
  // An unset variable and an empty one both lead to .config under home.
  std::string config = nonEmpty(env("XDG_CONFIG_HOME"));
  if (config.empty()) {
    if (home.empty()) return {};
    config = home + "/.config";
  }
  std::ifstream in(config + "/user-dirs.dirs");
  const std::string key = "XDG_PICTURES_DIR=\"";
  for (std::string line; std::getline(in, line);) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    const std::size_t from = start + key.size();
    const std::size_t end = line.find('"', from);
    if (end == std::string::npos) return {};
    const std::string value = line.substr(from, end - from);
    // The name must end after five characters or go on with a slash: with home /home/me,
    // "$HOME/Pictures" gives /home/me/Pictures, while "$HOMES/x" is not expanded.
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      return home.empty() ? std::string() : home + value.substr(5);
    }
    // A relative path is refused, as it would depend on the working directory.
    return value.rfind('/', 0) == 0 ? value : std::string();
  }
  return {};
}

std::string nameFor(const std::tm& when, int copy) {
  std::array<char, 64> name{};
  std::strftime(name.data(), name.size(), "krv-%Y-%m-%d-%H-%M-%S", &when);
  std::string file(name.data());
  if (copy > 1) file += "-" + std::to_string(copy);
  return file + ".png";
}

}  // namespace

std::optional<std::string> picturesFolder(const Environment& env) {
  const std::string home = nonEmpty(env("HOME"));
  for (const std::string& folder :
       {nonEmpty(env("XDG_PICTURES_DIR")), userDirsPictures(env, home), home}) {
    if (isFolder(folder)) return folder;
  }
  return std::nullopt;
}

console::Result<std::string> saveScreenshot(const std::string& folder, const std::tm& when,
                                            int width, int height,
                                            const std::vector<std::uint32_t>& argb) {
  // Encoding comes before any file is created, so a failure here leaves nothing on disk.
  KRV_TRY_ASSIGN(const std::string png, encodePng(width, height, argb));
  for (int copy = 1;; ++copy) {
    const std::string path = folder + "/" + nameFor(when, copy);
    // Taken only if nobody has the name, so no picture is ever written over.
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    // Only a taken name moves on to the next copy; another error, such as a missing folder, would
    // repeat for every name.
    if (!fd.valid() && errno == EEXIST) continue;
    if (!fd.valid()) return console::Failure{path + ": " + std::strerror(errno)};
    std::size_t written = 0;
    while (written < png.size()) {
      const ssize_t n = ::write(fd.get(), png.data() + written, png.size() - written);
      if (n < 0 && errno == EINTR) continue;
      // A write of 0 bytes sets no errno, so one is supplied for the message.
      if (n == 0) errno = ENOSPC;
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    // Closing may change errno, so the reason the writing stopped is kept first.
    const int writeErrno = errno;
    const bool closed = fd.close();
    // Some file systems report a failed write only at close, so both must succeed.
    if (written == png.size() && closed) return path;
    ::unlink(path.c_str());
    return console::Failure{path + ": " +
                            std::strerror(written == png.size() ? errno : writeErrno)};
  }
}

}  // namespace krv::host
