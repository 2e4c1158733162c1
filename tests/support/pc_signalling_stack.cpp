/*
 * Wires CMqtt to a callback worker thread and, depending on the chosen Handlers, either records
 * peer messages itself or routes them through the signalling handler, which may reach a console
 * handler backed by an InstantConsole. start() fetches the broker parameters first and only then
 * launches the network loop on its own thread. stop() and the destructor join that loop before the
 * callback thread is stopped.
 */
#include "tests/support/pc_signalling_stack.h"

#include <algorithm>

#include "settings/settings.h"
#include "tests/support/wait_until.h"

namespace test {

void TextLog::add(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  texts_.push_back(std::move(text));
}

std::vector<std::string> TextLog::all() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return texts_;
}

size_t TextLog::count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count(texts_.begin(), texts_.end(), text));
}

PcSignallingStack::PcSignallingStack(settings::Settings* settings, int brokerPort, Handlers handlers,
                                     std::string remoteToken)
    : settings_(settings) {
  // Started before CMqtt is made, because the client is handed this thread's task runner.
  callbackThread_.start();
  mqtt_ = std::make_unique<app::CMqtt>(settings_, callbackThread_.taskRunner(), brokerPort);
  mqtt_->setStatusCallback([this](std::string text) { statuses_.add(std::move(text)); });
  if (handlers == Handlers::kNone) {
    mqtt_->setMessageCallback([this](std::string text) { messages_.add(std::move(text)); });
    return;
  }
  if (handlers == Handlers::kWithConsole) {
    consoleHandler_ =
        std::make_unique<app::ConsoleMessageHandler>(app::ConsoleMessageHandler::Dependencies{mqtt_.get(), nullptr});
    console_ = std::make_unique<InstantConsole>(consoleHandler_.get(), std::move(remoteToken));
  }
  // A kWithoutConsole stack reaches here with console_ still null, so the signalling handler gets
  // no console. The code getter reads settings_ afresh on each call.
  signallingHandler_ = std::make_unique<app::SignallingMessageHandler>(app::SignallingMessageHandler::Dependencies{
      console_.get(), mqtt_.get(), [this] { return settings_->getCode(); }, nullptr});
  mqtt_->setMessageCallback([this](std::string text) { signallingHandler_->handle(text); });
}

PcSignallingStack::~PcSignallingStack() {
  stop();
  callbackThread_.stop();
}

bool PcSignallingStack::start(const std::string& code) {
  // A second start while the thread is still joinable returns false without fetching. A failed
  // fetch leaves no thread started.
  if (signalling_.joinable() || !mqtt_->getMQTTConnectInfo(code)) return false;
  signalling_ = std::thread([this] { runResult_ = mqtt_->run(); });
  return true;
}

bool PcSignallingStack::startAndWaitConnected(const std::string& code) {
  return start(code) && waitUntil([&] { return statuses_.count("Connect successful!") >= 1; });
}

void PcSignallingStack::stop() {
  // Makes repeated stop() calls harmless, including the destructor's call after an explicit stop.
  if (!signalling_.joinable()) return;
  mqtt_->stop();
  signalling_.join();
}

}  // namespace test
