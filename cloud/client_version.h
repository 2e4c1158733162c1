// What this build tells the cloud about itself: the client version (in the
// registration's and the version check's queries, the device document and
// the usage reports) and the signalling protocol version it speaks.
#pragma once

namespace cloud {

inline constexpr char kClientVersion[] = "1.0.32";
inline constexpr char kProtocolVersion[] = "2.5.1";
// The platform number of this client in the cloud's documents.
inline constexpr int kClientPlatform = 6;

}  // namespace cloud
