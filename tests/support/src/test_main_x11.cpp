// Main of the x11 test binaries: one Xvfb display with a window manager for
// the whole binary, started before the first test and stopped after the last.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tvl_testing/failure_recap.h"
#include "tvl_testing/xvfb_display.h"

namespace {

class XvfbEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    if (!display_.start(tvl_testing::XvfbDisplay::Options{}, &error)) {
      std::fprintf(stderr, "cannot start Xvfb: %s\n", error.c_str());
      GTEST_FAIL() << "cannot start Xvfb: " << error;
    }
    tvl_testing::XvfbDisplay::set_shared(&display_);
  }
  void TearDown() override {
    tvl_testing::XvfbDisplay::set_shared(nullptr);
    display_.stop();
  }

 private:
  tvl_testing::XvfbDisplay display_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // GTK's own input method for every GTK program the cases start (and the
  // shell the case makes itself), whatever this machine or its developer
  // chose: ibus's GTK module, once installed, is GTK's default for every
  // language. A case under another method says so itself.
  ::setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
  tvl_testing::install_failure_recap();
  // Test discovery lists the tests only; it needs no display.
  if (!testing::GTEST_FLAG(list_tests)) {
    testing::AddGlobalTestEnvironment(new XvfbEnvironment);
  }
  return RUN_ALL_TESTS();
}
