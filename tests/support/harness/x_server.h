#pragma once

// An X server of our own (Xvfb) for a test or a benchmark, on a display number no live server
// holds, ended by its pid with this object.

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/harness/background.h"

namespace krv::e2e {

class XServer {
 public:
  // What the root window shows where no window is: Xvfb's grey weave, or black, so that a
  // screenshot of a window shows nothing where the window has not drawn.
  enum class Root { weave, black };

  // Starts Xvfb with one screen of `screen` ("1024x768x24": width, height and depth), its
  // standard error in `workDir`/xvfb.err, and waits until it takes connections (at most ten
  // seconds a display number); started() says whether it did.
  explicit XServer(const std::string& workDir, const std::string& screen = "1024x768x24",
                   Root root = Root::weave);

  [[nodiscard]] bool started() const { return xvfb_ != nullptr; }
  // ":<number>", for DISPLAY.
  [[nodiscard]] const std::string& display() const { return display_; }
  [[nodiscard]] pid_t pid() const { return xvfb_ ? xvfb_->pid() : -1; }

  // Whether a live server holds the display of this lock file. A server that was killed
  // leaves its lock behind, and Xvfb takes such a display over.
  static bool held(const std::string& lock);
  // The pid a lock file names, or 0.
  static long lockPid(const std::string& lock);

 private:
  std::string display_;
  std::unique_ptr<Background> xvfb_;
};

}  // namespace krv::e2e
