// The bridge from the core's thread to the UI thread: observer calls made on
// another thread arrive as signals on this one, in order, pictures
// coalesced to the latest, and nothing arrives once the bridge is gone.
// Also run under ThreadSanitizer (the bridge is the UI's one hand-over
// between threads).
#include "viewer/app/session_bridge.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <thread>

#include "tests/support/wait_until.h"
#include "tests/viewer/app/viewer_harness.h"

namespace {

using viewer::ui::SessionBridge;

TEST(SessionBridgeTest, CallsFromTheCoresThreadArriveOnTheUiThreadInOrder) {
  SessionBridge bridge;
  std::vector<viewer::Stage> stages;
  std::vector<int> pictureWidths;
  std::vector<int> progress;
  QThread* signalThread = nullptr;
  QObject::connect(&bridge, &SessionBridge::stageChanged, [&](viewer::Stage stage) {
    stages.push_back(stage);
    signalThread = QThread::currentThread();
  });
  QObject::connect(&bridge, &SessionBridge::pictureChanged,
                   [&](std::shared_ptr<const viewer::Picture> picture) { pictureWidths.push_back(picture->width); });
  QObject::connect(&bridge, &SessionBridge::fileProgress,
                   [&](int, quint64 sent, quint64) { progress.push_back(static_cast<int>(sent)); });

  constexpr int kPictures = 200;
  std::thread core([&] {
    bridge.onStage(viewer::Stage::kLookingUp);
    bridge.onStage(viewer::Stage::kSignalling);
    for (int i = 1; i <= kPictures; ++i) {
      bridge.onPicture(test::makePicture(i, 1, [](int, int) { return 0u; }));
      bridge.onFileProgress(7, static_cast<uint64_t>(i), kPictures);
    }
    bridge.onStage(viewer::Stage::kOpen);
  });
  // The UI thread takes the calls while the core's thread still makes them.
  const bool allArrived = test::waitUntil([&] {
    QCoreApplication::processEvents();
    return !stages.empty() && stages.back() == viewer::Stage::kOpen;
  });
  core.join();
  test::settle();
  ASSERT_TRUE(allArrived);

  EXPECT_EQ(stages,
            (std::vector<viewer::Stage>{viewer::Stage::kLookingUp, viewer::Stage::kSignalling, viewer::Stage::kOpen}));
  EXPECT_EQ(signalThread, QThread::currentThread());
  // Every progress step, in order; pictures only as the UI takes them, the
  // latest last.
  ASSERT_EQ(progress.size(), static_cast<size_t>(kPictures));
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  ASSERT_FALSE(pictureWidths.empty());
  EXPECT_EQ(pictureWidths.back(), kPictures);
  EXPECT_TRUE(std::is_sorted(pictureWidths.begin(), pictureWidths.end()));
}

TEST(SessionBridgeTest, PicturesWaitingForTheUiThreadAreReplacedByNewerOnes) {
  SessionBridge bridge;
  std::vector<int> widths;
  QObject::connect(&bridge, &SessionBridge::pictureChanged,
                   [&](std::shared_ptr<const viewer::Picture> picture) { widths.push_back(picture->width); });
  // The UI thread is busy (here: waiting for the join) while three come.
  std::thread core([&] {
    for (int width : {10, 20, 30}) bridge.onPicture(test::makePicture(width, 1, [](int, int) { return 0u; }));
  });
  core.join();
  test::settle();
  EXPECT_EQ(widths, std::vector<int>{30});
}

TEST(SessionBridgeTest, WhatIsQueuedWhenTheBridgeGoesIsDropped) {
  int delivered = 0;
  auto* bridge = new SessionBridge;
  QObject::connect(bridge, &SessionBridge::ended, [&](viewer::EndReason) { ++delivered; });
  QObject::connect(bridge, &SessionBridge::clipboardReceived, [&](const QString&) { ++delivered; });
  std::thread core([bridge] {
    bridge->onClipboard("late");
    bridge->onEnded(viewer::EndReason::kLinkLost);
  });
  core.join();
  delete bridge;
  test::settle();
  EXPECT_EQ(delivered, 0);
}

}  // namespace
