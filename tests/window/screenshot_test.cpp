/*
 * Checks which folder is chosen for pictures and how a screenshot is written there, using real
 * files under a root directory of this process. The environment reaches picturesFolder as a lookup
 * function, so the tests hand it made-up variables and leave the real ones alone. Saved files are
 * read back and compared byte for byte with what encodePng gives for the same pixels.
 */
#include "window/screenshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "picture_files/png_writer.h"

namespace krv::host {
namespace {

namespace fs = std::filesystem;

class ScreenshotTest : public testing::Test {
 protected:
  // Clearing the root first removes what an earlier run with the same process id may have left,
  // and also lets a test call this again to start over.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("krv_screenshot_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home" / ".config");
  }
  void TearDown() override { fs::remove_all(root_); }

  [[nodiscard]] std::string at(const std::string& relative) const {
    return (root_ / relative).string();
  }
  void folder(const std::string& relative) const { fs::create_directories(root_ / relative); }
  // Writes the whole file anew, with a comment and another folder's entry ahead of `line`, so the
  // reader has to pick out the right entry. The `config` folder must already exist.
  void userDirs(const std::string& line, const std::string& config = "home/.config") const {
    std::ofstream(root_ / config / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
        << line << "\n";
  }

  fs::path root_;
};

// Each case: what the environment holds (paths relative to the test's root), the folders
// that exist, the pictures line of user-dirs.dirs, and the folder chosen.
struct FolderCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::vector<std::string> folders;
  std::string userDirsLine;
  std::string chosen;  // empty: none
};

// The order shown is the variable, then the user-dirs entry, then HOME itself, and a folder that
// doesn't exist is passed over. In the "$HOMEX" case, replacing just the "$HOME" part would give
// the existing folder homeX, so the expected "home" proves the name is read whole. With no HOME
// there is nothing to choose, although a user-dirs file is there.
TEST_F(ScreenshotTest, ThePicturesFolderIsTheFirstThatExists) {
  const FolderCase cases[] = {
      {"the variable",
       {{"HOME", "home"}, {"XDG_PICTURES_DIR", "pics"}},
       {"pics"},
       "XDG_PICTURES_DIR=\"$HOME/Bilder\"",
       "pics"},
      {"the variable names no folder",
       {{"HOME", "home"}, {"XDG_PICTURES_DIR", "gone"}},
       {"home/Bilder"},
       "XDG_PICTURES_DIR=\"$HOME/Bilder\"",
       "home/Bilder"},
      {"user-dirs under HOME",
       {{"HOME", "home"}},
       {"home/Bilder"},
       "XDG_PICTURES_DIR=\"$HOME/Bilder\"",
       "home/Bilder"},
      {"user-dirs absolute", {{"HOME", "home"}}, {"elsewhere"}, "", "elsewhere"},
      {"user-dirs naming home itself",
       {{"HOME", "home"}},
       {},
       "XDG_PICTURES_DIR=\"$HOME/\"",
       "home/"},
      {"user-dirs folder missing",
       {{"HOME", "home"}},
       {},
       "XDG_PICTURES_DIR=\"$HOME/Bilder\"",
       "home"},
      {"user-dirs relative, not read",
       {{"HOME", "home"}},
       {"Bilder"},
       "XDG_PICTURES_DIR=\"Bilder\"",
       "home"},
      {"$HOMEX is not $HOME", {{"HOME", "home"}}, {"homeX"}, "XDG_PICTURES_DIR=\"$HOMEX\"", "home"},
      {"no HOME", {}, {}, "", ""},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture has run this once already; running it for each case removes the folders of the
    // one before, which could otherwise be chosen here.
    SetUp();
    for (const std::string& f : c.folders) folder(f);
    // The absolute case names its folder by the test's root, known only here.
    userDirs(c.userDirsLine.empty() ? "XDG_PICTURES_DIR=\"" + at("elsewhere") + "\""
                                    : c.userDirsLine);
    std::map<std::string, std::string> env;
    // Every value becomes a path under the root, so "home" turns into the full path of the test's
    // home folder.
    for (const auto& [name, value] : c.env) env[name] = at(value);
    // Like getenv, this gives null for a variable that isn't set. The pointers stay good because
    // `env` isn't changed during the call.
    const auto chosen = picturesFolder([&env](const char* name) -> const char* {
      const auto found = env.find(name);
      return found == env.end() ? nullptr : found->second.c_str();
    });
    if (c.chosen.empty()) {
      EXPECT_FALSE(chosen) << *chosen;
    } else {
      ASSERT_TRUE(chosen);
      // Compared as text, so a closing slash counts: "$HOME/" must give "home/", not "home".
      EXPECT_EQ(*chosen, at(c.chosen));
    }
  }
}

// Both places hold a user-dirs file, and only the one under XDG_CONFIG_HOME names a folder that
// exists. Its "$HOME" still stands for HOME, not for the config folder.
TEST_F(ScreenshotTest, UserDirsAreReadWhereXdgConfigHomeSays) {
  folder("config");
  folder("home/Fotos");
  userDirs("XDG_PICTURES_DIR=\"$HOME/Fotos\"", "config");
  userDirs("XDG_PICTURES_DIR=\"$HOME/Nope\"");
  const std::string home = at("home");
  const std::string config = at("config");
  const auto chosen = picturesFolder([&](const char* name) -> const char* {
    if (std::string(name) == "HOME") return home.c_str();
    if (std::string(name) == "XDG_CONFIG_HOME") return config.c_str();
    return nullptr;
  });
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, at("home/Fotos"));
}

// A file that can't be opened reads as empty, so comparing it with a real picture still fails.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Named for the moment; a name taken (the same second, a file of the player's) gets a number
// and the file there stays as it was.
TEST_F(ScreenshotTest, PicturesAreNamedForTheTimeAndNeverReplaceAFile) {
  // A tm counts years from 1900 and months from 0, so month 11 is December and the name says
  // 2026-12-26.
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 11;
  when.tm_mday = 26;
  when.tm_hour = 1;
  when.tm_min = 5;
  when.tm_sec = 3;
  const std::vector<std::uint32_t> red(4, 0xFFAA0000);
  const std::string folderPath = at("home");
  // Takes the second name in advance. The first picture gets the plain name, the second finds both
  // that and "-2" taken and becomes "-3", and the third becomes "-4".
  std::ofstream(at("home/krv-2026-12-26-01-05-03-2.png")) << "the player's own";

  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    auto saved = saveScreenshot(folderPath, when, 2, 2, red);
    ASSERT_TRUE(saved) << saved.why();
    paths.push_back(*saved);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{at("home/krv-2026-12-26-01-05-03.png"),
                                             at("home/krv-2026-12-26-01-05-03-3.png"),
                                             at("home/krv-2026-12-26-01-05-03-4.png")}));
  EXPECT_EQ(contents(at("home/krv-2026-12-26-01-05-03-2.png")), "the player's own");
  const auto png = encodePng(2, 2, red);
  ASSERT_TRUE(png);
  for (const std::string& path : paths) EXPECT_EQ(contents(path), *png) << path;
}

TEST_F(ScreenshotTest, AMissingFolderOrAnEmptyPictureIsAFailure) {
  std::tm when{};
  const std::vector<std::uint32_t> pixel(1, 0xFF000000);
  auto missing = saveScreenshot(at("nowhere"), when, 1, 1, pixel);
  ASSERT_FALSE(missing);
  // The message has to name the folder, so that the player can tell where the picture failed to
  // go.
  EXPECT_NE(missing.why().find(at("nowhere")), std::string::npos) << missing.why();

  // Root writes in a folder without write permission.
  if (geteuid() != 0) {
    folder("locked");
    ::chmod(at("locked").c_str(), 0500);
    EXPECT_FALSE(saveScreenshot(at("locked"), when, 1, 1, pixel));
    ::chmod(at("locked").c_str(), 0700);
  }
  // The home folder exists, so the picture's zero width is what must cause the failure.
  EXPECT_FALSE(saveScreenshot(at("home"), when, 0, 1, {})) << "an empty picture was saved";
}

}  // namespace
}  // namespace krv::host
