/*
 * Calls ensure_vips() before the tests run and returns GoogleTest's result.
 */
#include <gtest/gtest.h>

#include "models/kavro_image.h"

int main(int argc, char** argv) {
  kavro::ensure_vips();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
