// The toolkit's application for a test binary: register it once per test
// executable (tests/support/ui_environment.cpp) so every test runs with a
// ui::Application on the main thread and the linked skin loaded.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ui/application.h"
#include "ui/testing.h"

namespace test {

class UiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    app_ = std::make_unique<ui::Application>();
    ASSERT_TRUE(ui::testing::loadLinkedSkin()) << "the skin resource is not linked in";
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<ui::Application> app_;
};

}  // namespace test
