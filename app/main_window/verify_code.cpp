/*
 * Builds passwords by alternating letters and digits from the two alphabets. Typed text is
 * filtered down to ASCII letters and digits. An edited password is checked for its length, for a
 * mix of letters and digits, and for being different from the placeholder.
 */
#include "app/main_window/verify_code.h"

#include <random>

namespace app {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t systemRandomIndex(std::size_t bound) {
  // One random device per thread, so concurrent calls never share it.
  static thread_local std::random_device device;
  return std::uniform_int_distribution<std::size_t>(0, bound - 1)(device);
}

}  // namespace

std::string generateVerifyCode(std::size_t length, const RandomIndex& random) {
  std::string code;
  code.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    std::string_view alphabet = i % 2 == 0 ? kVerifyCodeLetters : kVerifyCodeDigits;
    std::size_t index = random ? random(alphabet.size()) : systemRandomIndex(alphabet.size());
    // The modulo keeps an index from a test source that is too large inside the alphabet; for
    // example, 30 over the 24 letters picks index 6.
    code.push_back(alphabet[index % alphabet.size()]);
  }
  return code;
}

std::string keepLettersAndDigits(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (isAsciiLetter(c) || isAsciiDigit(c)) kept.push_back(c);
  }
  return kept;
}

bool isAcceptableVerifyCode(std::string_view text, std::string_view placeholder) {
  if (text.size() < kVerifyCodeLength || text.empty() || text == placeholder) return false;
  bool letter = false, digit = false;
  for (char c : text) {
    letter = letter || isAsciiLetter(c);
    digit = digit || isAsciiDigit(c);
  }
  return letter && digit;
}

}  // namespace app
