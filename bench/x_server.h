#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/background.h"

namespace krv::bench {

// An Xvfb of our own (1024x768, 24 bits), on a display number no other server holds, ended
// by its pid with this object.
class XServer {
 public:
  explicit XServer(const std::string& workDir) {
    namespace fs = std::filesystem;
    for (int n = 60 + getpid() % 200, tries = 0; tries < 20; ++n, ++tries) {
      const std::string number = std::to_string(n);
      const std::string socket = std::string("/tmp/.X11-unix/X").append(number);
      const std::string lock = std::string("/tmp/.X").append(number).append("-lock");
      if (held(lock)) continue;
      const std::string display = std::string(":").append(number);
      auto xvfb = std::make_unique<e2e::Background>(
          std::vector<std::string>{"Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten",
                                   "tcp"},
          workDir + "/xvfb.err");
      // Another server may have taken the number meanwhile (or a stale socket is in the way);
      // this one then ends at once. It is ready once its lock names it and its socket is
      // there (a killed server's socket may still be).
      auto ready = [&] { return lockPid(lock) == xvfb->pid() && fs::exists(socket); };
      for (int wait = 0; wait < 200 && xvfb->running() && !ready(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!xvfb->running() || !ready()) continue;
      display_ = display;
      xvfb_ = std::move(xvfb);
      return;
    }
  }

  [[nodiscard]] bool started() const { return xvfb_ != nullptr; }
  // Whether a live server holds the display of this lock file. A server that was killed
  // leaves its lock behind, and Xvfb takes such a display over.
  static bool held(const std::string& lock) {
    std::ifstream in(lock);
    if (!in) return false;
    const long pid = lockPid(lock);
    if (pid <= 0) return true;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
  }
  // The pid a lock file names, or 0.
  static long lockPid(const std::string& lock) {
    std::ifstream in(lock);
    long pid = 0;
    return in >> pid ? pid : 0;
  }
  [[nodiscard]] const std::string& display() const { return display_; }

 private:
  std::string display_;
  std::unique_ptr<e2e::Background> xvfb_;
};

}  // namespace krv::bench
