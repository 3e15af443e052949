#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "picture_files/psf_font.h"

namespace krv::testing {

// A suite that draws with the Linux console fonts the window uses: they are read once for the
// whole suite, and a machine without them fails the suite at once, saying which file is missing.
class ConsoleFontTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto loaded = host::loadCp437Font(host::kConsoleFontPaths);
    ASSERT_TRUE(loaded) << loaded.why();
    font_ = new host::Cp437Font(std::move(*loaded));
  }
  static void TearDownTestSuite() {
    delete font_;
    font_ = nullptr;
  }

  static inline host::Cp437Font* font_ = nullptr;
};

}  // namespace krv::testing
