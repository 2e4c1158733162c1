// Masks secrets in the texts that signalling code writes to the log and to
// standard output. The relay account values ("userN", "userS", "userV"), the
// relay tokens ("relayToken", "remoteToken", "localToken") and the broker
// credentials ("username", "password") must never be written out, but the
// lines that carry those texts ("mqtt msg ", "ipc msg ", "send mqtt msg ",
// "topic … payload …", the "agent_proxy_->UiToServer" lines) are kept for
// diagnosis. So the value of each of those keys becomes "***", at any depth,
// including inside string members that are JSON texts themselves (the
// envelope's "message").
// Stateless; called on any thread.
#pragma once

#include <string>
#include <string_view>

namespace app {

// True for the names of the members whose values are masked.
bool isSecretJsonKey(std::string_view key);

// |text| with every secret value replaced by "***". A JSON text without
// secrets comes back unchanged; one with secrets comes back re-written in
// styled form. A text that is not JSON gets the same keys masked by a plain
// scan of "key": value pairs (quoted at any escaping level), so even a broken
// payload cannot leak them.
std::string redactSecrets(std::string_view text);

}  // namespace app
