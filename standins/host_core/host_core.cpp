// The desktop agent in the stand-in host-core library. Capture, input and the
// peer transport are the host service's business and out of scope here: the
// agent reports its start and end and hands the main thread back.
#include "app/host_core.h"

#include <type_traits>

#include "base/logging.h"

static_assert(std::is_same_v<decltype(&desktopAgentMain), app::DesktopAgentMainFunction>);

extern "C" __attribute__((visibility("default"))) void desktopAgentMain(int argc, const char* const* argv,
                                                                        base::MessageLoop* message_loop) {
  LOG(INFO) << "desktopAgentMain: desktop agent started (argc " << argc << ", argv " << (argv ? "given" : "null")
            << ", message loop " << (message_loop ? "given" : "null") << ")";
  LOG(INFO) << "desktopAgentMain: desktop agent ended";
}
