#include "audio/audio_drivers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace krv::host {
namespace {

// Sets environment variables for one test and puts back what was there.
class Environment {
 public:
  void set(const char* name, const char* value) {
    const char* before = std::getenv(name);
    saved_.emplace_back(name,
                        before != nullptr ? std::optional<std::string>(before) : std::nullopt);
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~Environment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(AudioDrivers, TheTableTriesPulseAudioFirstThenSdl) {
  std::vector<std::string> names;
  for (const AudioDriver& driver : audioDrivers()) names.emplace_back(driver.name);
  EXPECT_EQ(names, (std::vector<std::string>{"pulse", "sdl"}));
  EXPECT_TRUE(audioDrivers()[0].anyThread);
  EXPECT_FALSE(audioDrivers()[1].anyThread);
}

// What KRV_AUDIO asks for, where no device answers: the reason the game gives for its silence.
TEST(AudioDrivers, KrvAudioChoosesTheDriverOrNone) {
  struct Case {
    const char* krvAudio;
    DriverThreads threads;
    const char* why;  // found in the failure
  };
  const Case cases[] = {
      {"none", DriverThreads::all, "KRV_AUDIO=none"},
      {"speaker", DriverThreads::all,
       "KRV_AUDIO names no audio driver: speaker (pulse, sdl or none)"},
      // Nobody hears SDL's dummy driver: the game runs silent on its clock instead.
      {"sdl", DriverThreads::all, "dummy"},
      {"sdl", DriverThreads::anyThread, "KRV_AUDIO=sdl leaves no driver to try here"},
      {"pulse", DriverThreads::ownThread, "KRV_AUDIO=pulse leaves no driver to try here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.krvAudio);
    Environment env;
    env.set("KRV_AUDIO", c.krvAudio);
    env.set("SDL_AUDIODRIVER", "dummy");
    auto opened = openOutput(c.threads);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.why().find(c.why), std::string::npos) << opened.why();
  }
}

// SDL_AUDIODRIVER naming another of SDL's drivers skips PulseAudio's own API.
TEST(AudioDrivers, SdlAudioDriverNamingAnotherSkipsPulseAudio) {
  Environment env;
  env.set("KRV_AUDIO", nullptr);
  env.set("SDL_AUDIODRIVER", "dummy");
  auto pulse = openOutput(DriverThreads::anyThread);
  ASSERT_FALSE(pulse);
  EXPECT_EQ(pulse.why(), "SDL_AUDIODRIVER names another driver");
  auto any = openOutput();
  ASSERT_FALSE(any);
  EXPECT_NE(any.why().find("dummy"), std::string::npos) << any.why();
}

}  // namespace
}  // namespace krv::host
