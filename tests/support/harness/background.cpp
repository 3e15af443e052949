/*
 * Spawns a child process and holds its pid until its exit status has been collected. Polling and
 * timed waiting both go through reap(), which stores that status; from then on nothing signals or
 * waits on the pid, which the kernel may have given to another process.
 */
#include "support/harness/background.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace krv::e2e {

Background::Background(const std::vector<std::string>& argv, const std::string& errPath,
                       const std::vector<std::string>& extraEnv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  env.reserve(extraEnv.size() + 1);
  // Added variables go ahead of the inherited ones, since a lookup takes the first match for a
  // name.
  for (const std::string& e : extraEnv) env.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(nullptr);
  // With pid_ at -1, running() is false, waitForExit() returns empty at once and the destructor
  // does nothing.
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Background::~Background() {
  if (pid_ <= 0 || status_) return;
  // Asked first: an X server that is killed outright leaves its lock file and socket behind,
  // and enough of those fill every display number a test or benchmark would try.
  kill(pid_, SIGTERM);
  if (waitForExit(std::chrono::milliseconds(2000))) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

bool Background::reap(int options) {
  if (pid_ <= 0) return false;
  if (status_) return true;
  int wstatus = 0;
  if (waitpid(pid_, &wstatus, options) != pid_) return false;
  // Exit code 3 is stored as 3, death by SIGKILL (9) as 128 + 9 = 137.
  status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return true;
}

bool Background::running() {
  return pid_ > 0 && !reap(WNOHANG);
}

std::optional<int> Background::waitForExit(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // reap() runs before the clock is read, so a zero limit still checks once and an exit during the
  // last sleep is noticed.
  while (pid_ > 0 && !reap(WNOHANG) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return status_;
}

}  // namespace krv::e2e
