// Where the game finds its SDL module: beside its own binary, then in the directory it was
// configured to install it in, and nowhere the environment or the current directory says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/harness/tmux.h"

namespace krv::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kBuiltModule = fs::path(KRV_BINARY).parent_path() / "libkrv_sdl.so";

// `inLibKrv`: nothing beside the binary, the module in ../lib/krv from it, as an installed tree
// holds it wherever it was unpacked.
enum class Beside { nothing, theModule, anotherLibrary, notALibrary, inLibKrv };

struct LookupCase {
  const char* name;
  Beside beside;
  // Run from a directory that holds the real module, with the loader's path pointed at it.
  bool moduleInWorkingDirectory;
  std::vector<std::string> mentions;  // in standard error; "@" stands for the binary's folder
  std::vector<std::string> absent = {};
};

void PrintTo(const LookupCase& c, std::ostream* os) {
  *os << c.name;
}

class SdlModuleLookup : public testing::TestWithParam<LookupCase> {
 protected:
  void SetUp() override {
    if (fs::exists(fs::path(KRV_MODULE_DIR) / "libkrv_sdl.so")) {
      GTEST_SKIP() << "a module is installed in " << KRV_MODULE_DIR << ", which the game would use";
    }
    ASSERT_TRUE(fs::exists(kBuiltModule)) << kBuiltModule;
    dir_ = fs::temp_directory_path() /
           ("krv_module_" + std::to_string(getpid()) + "_" + GetParam().name);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "elsewhere");
    fs::copy_file(KRV_BINARY, dir_ / "bin" / "krv");
    fs::copy_file(kBuiltModule, dir_ / "elsewhere" / "libkrv_sdl.so");
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  fs::path dir_;
};

TEST_P(SdlModuleLookup, TheWindowSaysWhereItLookedForTheModule) {
  const LookupCase& c = GetParam();
  const fs::path beside = dir_ / "bin" / "libkrv_sdl.so";
  switch (c.beside) {
    case Beside::nothing:
      break;
    case Beside::theModule:
      fs::copy_file(kBuiltModule, beside);
      break;
    case Beside::anotherLibrary:
      // Any shared object without the module's entry point.
      fs::copy_file("/lib/x86_64-linux-gnu/libz.so.1", beside);
      break;
    case Beside::notALibrary:
      std::ofstream(beside) << "not a shared object\n";
      break;
    case Beside::inLibKrv:
      fs::create_directories(dir_ / "lib" / "krv");
      fs::copy_file(kBuiltModule, dir_ / "lib" / "krv" / "libkrv_sdl.so");
      break;
  }
  const std::string elsewhere = shellQuote((dir_ / "elsewhere").string());
  std::string command = "unset DISPLAY WAYLAND_DISPLAY; export SDL_VIDEODRIVER=dummy; ";
  if (c.moduleInWorkingDirectory) {
    command += "cd " + elsewhere + " && export LD_LIBRARY_PATH=" + elsewhere + "; ";
  }
  command += "exec " + shellQuote((dir_ / "bin" / "krv").string()) + " --window";
  const RunResult r = run({"sh", "-c", command});

  EXPECT_EQ(r.status, 2) << r.err;
  const std::string folder = (dir_ / "bin").string();
  auto expand = [&folder](std::string m) {
    if (const auto at = m.find('@'); at != std::string::npos) m.replace(at, 1, folder);
    return m;
  };
  for (const std::string& m : c.mentions) {
    EXPECT_NE(r.err.find(expand(m)), std::string::npos) << "missing \"" << expand(m) << "\" in:\n"
                                                        << r.err;
  }
  for (const std::string& m : c.absent) {
    EXPECT_EQ(r.err.find(expand(m)), std::string::npos)
        << "unexpected \"" << expand(m) << "\" in:\n"
        << r.err;
  }
}

const std::string kInstalled = std::string(KRV_MODULE_DIR) + "/libkrv_sdl.so: not there";

INSTANTIATE_TEST_SUITE_P(
    Table, SdlModuleLookup,
    testing::Values(LookupCase{"absent",
                               Beside::nothing,
                               false,
                               {"krv: the window and the sound need the SDL module",
                                "@/libkrv_sdl.so: not there", kInstalled}},
                    LookupCase{"another_library",
                               Beside::anotherLibrary,
                               false,
                               {"@/libkrv_sdl.so: not the game's SDL module", kInstalled}},
                    LookupCase{"not_a_library",
                               Beside::notALibrary,
                               false,
                               {"@/libkrv_sdl.so: ", kInstalled},
                               {"@/libkrv_sdl.so: not there", "not the game's"}},
                    // Neither the current directory nor the loader's path is a place to look.
                    LookupCase{"only_in_working_directory",
                               Beside::nothing,
                               true,
                               {"@/libkrv_sdl.so: not there", kInstalled}},
                    // Found beside the binary wherever the binary is: the window itself then fails
                    // on the display nobody sees.
                    LookupCase{"beside_the_binary",
                               Beside::theModule,
                               false,
                               {"krv: cannot open a window: no display answers"},
                               {"SDL module"}},
                    LookupCase{"in_the_installed_lib_dir",
                               Beside::inLibKrv,
                               false,
                               {"krv: cannot open a window: no display answers"},
                               {"SDL module"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace krv::e2e
