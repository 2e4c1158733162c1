// The sentences the viewer shows for what the core reports: connection
// stages, failures, how a session ended and how a file transfer failed.
// Kept in one place so the connect window, the session window and the
// transfers panel say the same thing, and the tests can check each one.
// Texts go through tr(): call on the UI thread after the translator is
// installed.
#pragma once

#include <QCoreApplication>
#include <QString>

#include "viewer/core/viewer_session.h"

namespace viewer::ui {

class Messages {
  Q_DECLARE_TR_FUNCTIONS(Messages)

 public:
  static QString stage(Stage stage);
  static QString failure(const Failure& failure);
  // Empty for kByViewer: the user did it and needs no telling.
  static QString ended(EndReason reason);
  static QString fileFailure(FileFailure failure);
  static QString fileSaved(const QString& savedAs);
  // "1.2 MB" style sizes for the transfers panel and the status bar.
  static QString byteSize(double bytes);
};

}  // namespace viewer::ui
