#pragma once

// A program started in the background for a test or a benchmark (an X server, a window
// manager, the game in its window), ended by its own pid, never by name.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace krv::e2e {

class Background {
 public:
  // Starts `argv` (looked up in PATH) with `extraEnv` added to this process's environment,
  // standard input and output on /dev/null, standard error to the file `errPath`.
  Background(const std::vector<std::string>& argv, const std::string& errPath,
             const std::vector<std::string>& extraEnv = {});
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  // Ends the program unless it has ended (SIGTERM, then SIGKILL after two seconds), and
  // reaps it.
  ~Background();

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  // Whether it still runs; reaps it when it has ended.
  [[nodiscard]] bool running();
  // The exit status once the program has ended within `limit` (128 plus a signal).
  std::optional<int> waitForExit(std::chrono::milliseconds limit);

 private:
  bool reap(int options);

  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace krv::e2e
