#include "platform/module_loader.h"

#include "plugin/krv_pulse.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#ifndef KRV_MODULE_DIR
#error "KRV_MODULE_DIR names the directory the modules are installed in"
#endif
#ifndef KRV_MODULE_FROM_BINARY
#error "KRV_MODULE_FROM_BINARY names that directory relative to the installed binary's"
#endif

namespace krv::host {

namespace {

// The directory of the running program, from the kernel: neither the environment nor the
// current directory can change which module is loaded.
std::string programDirectory() {
  std::array<char, 4096> self{};
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return {};
  const std::string exe(self.data(), static_cast<std::size_t>(n));
  const auto slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// Beside the binary (the build tree), then where the install puts the modules relative to the
// binary (an installed tree wherever it was unpacked), then where they were installed.
std::vector<std::string> moduleDirectories() {
  std::vector<std::string> directories;
  auto add = [&directories](const std::string& directory) {
    if (std::find(directories.begin(), directories.end(), directory) == directories.end()) {
      directories.push_back(directory);
    }
  };
  if (const std::string beside = programDirectory(); !beside.empty()) {
    add(beside);
    add(std::filesystem::path(beside + "/" + KRV_MODULE_FROM_BINARY).lexically_normal().string());
  }
  add(KRV_MODULE_DIR);
  return directories;
}

// Looks for `name` in the module directories and asks its `symbol` for the table of
// `version`. `kind` names the module and `what` says what it is for, in the failure.
template <typename Table>
console::Result<const Table*> load(const char* name, const char* symbol, std::uint32_t version,
                                   const char* kind, const char* what) {
  const std::vector<std::string> directories = moduleDirectories();
  std::string tried;
  for (const std::string& directory : directories) {
    const std::string path = directory + "/" + name;
    if (!tried.empty()) tried += "; ";
    // Absent is the usual answer beside an installed program: said briefly.
    if (access(path.c_str(), F_OK) != 0) {
      tried += path + ": not there";
      continue;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* message = dlerror();
      tried += message != nullptr ? std::string(message) : path + ": cannot be loaded";
      continue;
    }
    using Interface = const Table* (*)(std::uint32_t);
    auto* entry = reinterpret_cast<Interface>(dlsym(handle, symbol));
    const Table* table = entry != nullptr ? entry(version) : nullptr;
    if (table != nullptr) return table;  // kept loaded: the objects it makes live on
    tried += path + (entry == nullptr ? std::string(": not the game's ") + kind
                                      : std::string(": built for another version of the game"));
    dlclose(handle);
  }
  return console::Failure{std::string(what) + ", and none could be loaded (" + tried + ")"};
}

}  // namespace

console::Result<const krv_sdl_interface_table*> sdlModule() {
  static std::once_flag once;
  static std::optional<console::Result<const krv_sdl_interface_table*>> loaded;
  std::call_once(once, [] {
    loaded = load<krv_sdl_interface_table>("libkrv_sdl.so", "krv_sdl_interface",
                                           KRV_SDL_INTERFACE_VERSION, "SDL module",
                                           "the window and the sound need the SDL module");
  });
  return *loaded;
}

console::Result<const krv_pulse_interface_table*> pulseModule() {
  static std::once_flag once;
  static std::optional<console::Result<const krv_pulse_interface_table*>> loaded;
  std::call_once(once, [] {
    loaded = load<krv_pulse_interface_table>("libkrv_pulse.so", "krv_pulse_interface",
                                             KRV_PULSE_INTERFACE_VERSION, "PulseAudio module",
                                             "sound through PulseAudio needs its module");
  });
  return *loaded;
}

}  // namespace krv::host
