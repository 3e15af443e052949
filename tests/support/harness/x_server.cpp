#include "support/harness/x_server.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace krv::e2e {

namespace {

// Display numbers from a place of this process's own, so that tests and benchmarks started
// together rarely try the same ones.
constexpr int kFirstDisplay = 60;
constexpr int kDisplaySpread = 400;
constexpr int kDisplayTries = 40;

}  // namespace

XServer::XServer(const std::string& workDir, const std::string& screen, Root root) {
  namespace fs = std::filesystem;
  for (int n = kFirstDisplay + getpid() % kDisplaySpread, tries = 0; tries < kDisplayTries;
       ++n, ++tries) {
    const std::string number = std::to_string(n);
    const std::string socket = "/tmp/.X11-unix/X" + number;
    const std::string lock = "/tmp/.X" + number + "-lock";
    if (held(lock)) continue;
    const std::string display = ":" + number;
    std::vector<std::string> argv{"Xvfb", display, "-screen", "0", screen, "-nolisten", "tcp"};
    if (root == Root::black) argv.emplace_back("-br");
    auto xvfb = std::make_unique<Background>(argv, workDir + "/xvfb.err");
    // Another server may have taken the number meanwhile (or a stale socket is in the way);
    // this one then ends at once. It is ready once its lock names it and its socket is there
    // (a killed server's socket may still be).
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

bool XServer::held(const std::string& lock) {
  std::ifstream in(lock);
  if (!in) return false;
  const long pid = lockPid(lock);
  if (pid <= 0) return true;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

long XServer::lockPid(const std::string& lock) {
  std::ifstream in(lock);
  long pid = 0;
  return in >> pid ? pid : 0;
}

}  // namespace krv::e2e
