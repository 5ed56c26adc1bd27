/*
 * Runs every test under the umockdev preload, with threadsafe death tests.
 */
#include <gtest/gtest.h>

#include "support/HidrawTestbed.h"

int main(int argc, char** argv) {
    kvetest::RunUnderPreload(argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    return RUN_ALL_TESTS();
}
