// zr-controller's session mode: opens a real session with a PC the way a
// controlling device does, and reports each step as one JSON line on
// standard output:
//   1. asks zr-router for a connection offer (relay credentials);
//   2. signalling 100 over the broker with the host's copy of the credentials
//      ("relayIp", "relayPort", "relayToken"), waits for 101;
//   3. signalling 200 with "userN" = the name the local user is shown and
//      "userS"/"userV" empty (the password never travels over the broker),
//      waits for 201;
//   4. joins the relay and runs the peer handshake with the PC's connection
//      code and the password given (never logged, never printed);
//   5. follows the host's session states until the session ends or the hold
//      time is over.
//
// Events ({"event": ...}): "offer", "signal" (msgId, err), "authenticated",
// "waitConsent", "session" {"state":"open"}, "refused" {"reason":
// "wrongPassword" + "attemptsLeft", "locked" + "retryAfterSeconds",
// "refusedByUser", or the handshake's reason}, "timeout" (the local user did
// not answer), "closed" {"reason"}, "error" {"stage", "what"}.
//
// The steps are the viewer's connect pipeline (viewer/core/connect_pipeline.h),
// one way for both controlling devices; this file only prints them.
//
// Runs on the caller's (main) thread: the pipeline's io_context runs there;
// libmosquitto's thread only posts what arrives to it.
#pragma once

#include "standins/controller/controller.h"

namespace controller {

// Opens the session described by |options| (router, code, password...);
// the exit code (see controller.h).
int runSession(const Options& options);

}  // namespace controller
