// Descriptor watches for the toolkit's own sockets (the published window).
#include <QSocketNotifier>

#include "ui/backend.h"

namespace ui::backend {

namespace {

class QtFdWatch : public FdWatch {
 public:
  QtFdWatch(int fd, std::function<void()> onReadable) : notifier_(new QSocketNotifier(fd, QSocketNotifier::Read)) {
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_,
                     [callback = std::move(onReadable)] { callback(); });
  }
  ~QtFdWatch() override {
    // The watch may end inside its own callback: stop now, free later.
    notifier_->setEnabled(false);
    notifier_->deleteLater();
  }

 private:
  QSocketNotifier* notifier_;
};

}  // namespace

std::unique_ptr<FdWatch> watchReadable(int fd, std::function<void()> onReadable) {
  return std::make_unique<QtFdWatch>(fd, std::move(onReadable));
}

}  // namespace ui::backend
