#pragma once

#include <unistd.h>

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
      if (fs::exists(lock) || fs::exists(socket)) continue;
      const std::string display = std::string(":").append(number);
      auto xvfb = std::make_unique<e2e::Background>(
          std::vector<std::string>{"Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten",
                                   "tcp"},
          workDir + "/xvfb.err");
      // Another server may have taken the number meanwhile; this one then ends at once.
      for (int wait = 0; wait < 200 && xvfb->running() && !fs::exists(socket); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!xvfb->running() || !fs::exists(socket)) continue;
      display_ = display;
      xvfb_ = std::move(xvfb);
      return;
    }
  }

  [[nodiscard]] bool started() const { return xvfb_ != nullptr; }
  [[nodiscard]] const std::string& display() const { return display_; }

 private:
  std::string display_;
  std::unique_ptr<e2e::Background> xvfb_;
};

}  // namespace krv::bench
