/*
 * Registers a UiEnvironment with gtest during static initialization, before main.
 */
#include "tests/support/ui_environment.h"

namespace {
[[maybe_unused]] ::testing::Environment* const kUiEnvironment =
    ::testing::AddGlobalTestEnvironment(new test::UiEnvironment);
}  // namespace
