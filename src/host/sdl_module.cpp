#include "host/sdl_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#ifndef KRV_MODULE_DIR
#error "KRV_MODULE_DIR names the directory the SDL module is installed in"
#endif
#ifndef KRV_MODULE_FROM_BINARY
#error "KRV_MODULE_FROM_BINARY names that directory relative to the installed binary's"
#endif

namespace krv::host {

namespace {

constexpr const char* kModuleName = "libkrv_sdl.so";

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

// Beside the binary (the build tree), then where the install puts the module relative to the
// binary (an installed tree wherever it was unpacked), then where it was installed.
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

console::Result<const krv_sdl_interface_table*> load() {
  const std::vector<std::string> directories = moduleDirectories();
  std::string tried;
  for (const std::string& directory : directories) {
    const std::string path = directory + "/" + kModuleName;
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
    using Interface = decltype(&krv_sdl_interface);
    auto* entry = reinterpret_cast<Interface>(dlsym(handle, "krv_sdl_interface"));
    const krv_sdl_interface_table* table =
        entry != nullptr ? entry(KRV_SDL_INTERFACE_VERSION) : nullptr;
    if (table != nullptr) return table;  // kept loaded: the objects it makes live on
    tried += path + (entry == nullptr ? ": not the game's SDL module"
                                      : ": built for another version of the game");
    dlclose(handle);
  }
  return console::Failure{
      "the window and the sound need the SDL module, and none could be "
      "loaded (" +
      tried + ")"};
}

}  // namespace

console::Result<const krv_sdl_interface_table*> sdlModule() {
  static std::once_flag once;
  static std::optional<console::Result<const krv_sdl_interface_table*>> loaded;
  std::call_once(once, [] { loaded = load(); });
  return *loaded;
}

}  // namespace krv::host
