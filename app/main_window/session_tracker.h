// SessionTracker: which controlling devices are in a session with this PC,
// worked out from the host service's whole client list each time it
// changes, so the desktop can be told when one starts and when one ends and
// how long it lasted. A device counts once (by its guid, else its client
// id), however many sessions it has open.
//
// Thread: the callback worker thread, where the client list arrives; owned
// by CMainFrame.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model/user_session_agent.h"

namespace app {

class SessionTracker {
 public:
  struct Change {
    bool started = false;  // else ended
    std::string name;      // the device's name as the service reports it
    int64_t seconds = 0;   // how long it lasted, for an end
  };

  // |controlling| is the list's controlling clients (the caller decides
  // which count); |now| in seconds. Returns what ended, then what started,
  // each in list order.
  std::vector<Change> update(const std::vector<host::UserSessionAgent::Client>& controlling, int64_t now);

 private:
  struct Session {
    std::string name;
    int64_t startedAt = 0;
    size_t order = 0;  // for ends in the order the sessions started
  };
  std::map<std::string, Session> sessions_;
  size_t nextOrder_ = 0;
};

}  // namespace app
