/*
 * Each factory call starts a fresh ControlCalls and stores the observer, so tests see only the
 * latest attempt's control.
 */
#include "tests/viewer/app/fake_session.h"

namespace test {

viewer::ui::ViewerApp::SessionFactory FakeSessions::factory() {
  return [this](viewer::SessionObserver& observer) -> std::unique_ptr<viewer::SessionControl> {
    calls_ = std::make_shared<ControlCalls>();
    observer_ = &observer;
    ++made_;
    return std::make_unique<FakeControl>(calls_);
  };
}

}  // namespace test
