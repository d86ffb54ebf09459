#include <gtest/gtest.h>

#include "tvl_testing/failure_recap.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  tvl_testing::install_failure_recap();
  return RUN_ALL_TESTS();
}
