/*
 * Opens the SDL sound engine and window through C entry points looked up in a shared library at
 * run time. Both openers call entry(), which takes the handle from module() and then finds the
 * symbol. The first call does the loading; later ones share its handle or its error text.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <mutex>

#include "host/sdl_plugin.h"

namespace krv::host::sdl_plugin {

namespace {

constexpr const char* kModuleName = "libkrv_sdl.so";

// The module beside the game binary, loaded once and never unloaded: the objects it makes
// live until the program ends.
void* module(std::string* why) {
  static std::once_flag once;
  static void* handle = nullptr;
  static std::string error;
  // Threads arriving together wait here for the one attempt. A failure is kept as well, so later
  // calls report the same error without retrying.
  std::call_once(once, [] {
    std::array<char, 4096> self{};
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    std::string path(kModuleName);
    if (n > 0) {
      // readlink writes no terminating null, so the length must come from n.
      std::string exe(self.data(), static_cast<std::size_t>(n));
      // The +1 keeps the slash: /opt/krv/game gives /opt/krv/libkrv_sdl.so.
      path = exe.substr(0, exe.rfind('/') + 1) + kModuleName;
    }
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* message = dlerror();
      error = message != nullptr ? message : path + ": cannot be loaded";
    }
  });
  if (handle == nullptr && why != nullptr) *why = error;
  return handle;
}

template <typename Function>
Function* entry(const char* name, std::string* why) {
  void* handle = module(why);
  if (handle == nullptr) return nullptr;
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr && why != nullptr) *why = std::string(kModuleName) + " lacks " + name;
  return reinterpret_cast<Function*>(symbol);
}

}  // namespace

std::unique_ptr<console::SoundEngine> openSound(Host& host, console::SoundRecorder* recorder,
                                                std::string* why) {
  // decltype uses only the declared type, so the binary needs no link-time definition of the
  // function.
  auto* open = entry<decltype(krvSdlOpenSound)>("krvSdlOpenSound", why);
  if (open == nullptr) return nullptr;
  return std::unique_ptr<console::SoundEngine>(open(&host, recorder, why));
}

std::unique_ptr<Host> openWindow(std::string* why) {
  auto* open = entry<decltype(krvSdlOpenWindow)>("krvSdlOpenWindow", why);
  if (open == nullptr) return nullptr;
  return std::unique_ptr<Host>(open(why));
}

}  // namespace krv::host::sdl_plugin
