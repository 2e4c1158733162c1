// The connection password's rules: how a new one is made, what typing may
// leave in the field, and which edited password is accepted. Pure functions;
// any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace app {

// Letters without "l" and "o", digits without "0": nothing to mistake for
// "1" or "0" when the password is read aloud or copied by hand.
inline constexpr std::string_view kVerifyCodeLetters = "abcdefghijkmnpqrstuvwxyz";
inline constexpr std::string_view kVerifyCodeDigits = "123456789";
inline constexpr std::size_t kVerifyCodeLength = 6;

// A uniformly chosen index below |bound|.
using RandomIndex = std::function<std::size_t(std::size_t bound)>;

// |length| characters: a letter at every even position, a digit at every odd
// one ("k7m3p9"). The password lets a stranger take over the PC, so the
// choice comes from the system's random source (not from a clock-seeded
// generator, whose output one could guess from the time it was made); tests
// pass |random|.
std::string generateVerifyCode(std::size_t length = kVerifyCodeLength, const RandomIndex& random = {});

// What typing may leave in the field: ASCII letters and digits, in order.
std::string keepLettersAndDigits(std::string_view text);

// An edited password is accepted when it has at least six characters, at
// least one ASCII letter and one ASCII digit, and is not |placeholder|.
bool isAcceptableVerifyCode(std::string_view text, std::string_view placeholder);

}  // namespace app
