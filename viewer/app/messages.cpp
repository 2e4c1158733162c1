/*
 * Turns the core's stage, failure, end and file-failure values into translated sentences, using
 * one switch per kind. Each switch returns from every case it lists; the return after it is
 * reached only for a value it does not list. Lockout and rate-limit waits go through waitOf, and
 * byte counts are written in decimal units in the user's locale.
 */
#include "viewer/app/messages.h"

#include <QLocale>

namespace viewer::ui {

namespace {

// The wait in whole minutes once it is a minute or more (rounded up: never
// invite a retry that would be refused again), else in seconds.
struct Wait {
  bool minutes;
  int amount;
};
// For example, 61 s gives 2 minutes, 60 s gives 1 minute and 59 s stays 59 seconds.
Wait waitOf(int seconds) {
  if (seconds >= 60) return {true, (seconds + 59) / 60};
  return {false, seconds};
}

}  // namespace

QString Messages::stage(Stage stage) {
  switch (stage) {
    case Stage::kLookingUp:
      return tr("Looking up the PC…");
    case Stage::kSignalling:
      return tr("Calling the PC…");
    case Stage::kJoiningRelay:
      return tr("Joining the relay server…");
    case Stage::kHandshake:
      return tr("Checking the password…");
    case Stage::kWaitingForConsent:
      return tr("Waiting for the person at the PC to accept…");
    case Stage::kOpen:
      return tr("Connected.");
  }
  // A stage value outside the listed ones gets no text.
  return {};
}

QString Messages::failure(const Failure& failure) {
  switch (failure.kind) {
    case FailureKind::kWrongPassword:
      // Separate sentences instead of a plural form: the English source
      // then reads right without an English translation file.
      if (failure.attemptsLeft == 1) return tr("Wrong password. 1 attempt left.");
      if (failure.attemptsLeft >= 0) return tr("Wrong password. %1 attempts left.").arg(failure.attemptsLeft);
      return tr("Wrong password.");
    case FailureKind::kLockedOut: {
      // A negative wait means no time was given, so the sentence names none.
      if (failure.retryAfterSeconds < 0) return tr("Too many wrong passwords. Try again later.");
      const Wait wait = waitOf(failure.retryAfterSeconds);
      if (wait.minutes) {
        if (wait.amount == 1) return tr("Too many wrong passwords. Try again in 1 minute.");
        return tr("Too many wrong passwords. Try again in %1 minutes.").arg(wait.amount);
      }
      if (wait.amount == 1) return tr("Too many wrong passwords. Try again in 1 second.");
      return tr("Too many wrong passwords. Try again in %1 seconds.").arg(wait.amount);
    }
    case FailureKind::kRefusedByUser:
      return tr("The person at the PC refused the connection.");
    case FailureKind::kNoAnswerFromUser:
      return tr("The person at the PC did not answer.");
    // Both an unknown code and an offline PC get the same sentence.
    case FailureKind::kUnknownCode:
    case FailureKind::kPcOffline:
      return tr("No PC with this code is online.");
    case FailureKind::kRelayUnreachable:
      return tr("The relay server cannot be reached.");
    case FailureKind::kWaylandHost:
      return tr("The PC runs a Wayland session, which cannot be shared.");
    case FailureKind::kNoDesktop:
      return tr("Nobody is logged in to a desktop on the PC, so there is no screen to share.");
    case FailureKind::kCloudUnreachable:
      return tr("The ZentriRemote service cannot be reached. Check the network connection.");
    case FailureKind::kNotRegistered:
      return tr("This viewer could not register with the ZentriRemote service.");
    case FailureKind::kRateLimited: {
      if (failure.retryAfterSeconds < 0) return tr("Too many attempts. Try again later.");
      const Wait wait = waitOf(failure.retryAfterSeconds);
      if (wait.minutes) {
        if (wait.amount == 1) return tr("Too many attempts. Try again in 1 minute.");
        return tr("Too many attempts. Try again in %1 minutes.").arg(wait.amount);
      }
      if (wait.amount == 1) return tr("Too many attempts. Try again in 1 second.");
      return tr("Too many attempts. Try again in %1 seconds.").arg(wait.amount);
    }
    case FailureKind::kBrokerUnreachable:
      return tr("The message server cannot be reached.");
    case FailureKind::kProtocolError:
      return tr("The PC answered in a way this viewer does not understand.");
  }
  // The generic sentence covers any failure kind not listed above.
  return tr("The connection failed.");
}

QString Messages::ended(EndReason reason) {
  switch (reason) {
    case EndReason::kByViewer:
      // ConnectWindow::showMessage hides its label for this empty text, so an end chosen by the
      // user leaves no message.
      return {};
    case EndReason::kByPcUser:
      return tr("The person at the PC ended the session.");
    case EndReason::kLinkLost:
      return tr("The connection to the PC was lost.");
    case EndReason::kHostStopped:
      return tr("The PC stopped sharing its screen.");
  }
  return {};
}

QString Messages::fileFailure(FileFailure failure) {
  switch (failure) {
    case FileFailure::kRefused:
      return tr("The PC refused the file.");
    case FileFailure::kDiskFull:
      return tr("The PC's disk is full.");
    case FileFailure::kCancelled:
      return tr("Cancelled.");
    case FileFailure::kLinkLost:
      return tr("The connection was lost.");
    case FileFailure::kReadError:
      return tr("The file could not be read.");
  }
  return {};
}

QString Messages::fileSaved(const QString& savedAs) { return tr("Saved as %1").arg(savedAs); }

// Units step by 1000, not 1024: 999 gives "999 B", 1500 gives "1.5 kB" and 2500000 gives "2.5 MB".
// The locale decides the decimal separator.
QString Messages::byteSize(double bytes) {
  const QLocale locale;
  if (bytes < 1000) return tr("%1 B").arg(locale.toString(bytes, 'f', 0));
  if (bytes < 1000 * 1000) return tr("%1 kB").arg(locale.toString(bytes / 1000, 'f', 1));
  if (bytes < 1000.0 * 1000 * 1000) return tr("%1 MB").arg(locale.toString(bytes / (1000 * 1000), 'f', 1));
  return tr("%1 GB").arg(locale.toString(bytes / (1000.0 * 1000 * 1000), 'f', 1));
}

}  // namespace viewer::ui
