/*
 * Tests app::redactSecrets and app::isSecretJsonKey on log texts. The parameterised cases give one
 * text each, plus the values that must disappear and the ordinary values and key names that must
 * survive. They cover top-level keys, nested objects and arrays, non-string values, JSON text held
 * inside a "message" string one and two escape levels deep, styled output, and broken JSON that
 * still gets scanned. The single tests check that texts without secrets come back unchanged and
 * that redacted JSON still parses with the same members. They also pin the exact set of secret
 * keys, the exact output form, and that an escaped key name still matches.
 */
#include "app/signalling/log_redaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"

namespace {

using app::redactSecrets;

// One input text with the substrings that must be absent and present after redaction; name becomes
// the suffix of the generated test name.
struct RedactionCase {
  const char* name;
  std::string input;
  std::vector<std::string> mustVanish;  // secret values
  std::vector<std::string> mustStay;    // ordinary values and key names
};

class RedactionTest : public ::testing::TestWithParam<RedactionCase> {};

// The checks are plain substring searches on the output, so a secret counts as gone only if it
// appears nowhere, not even inside another value.
TEST_P(RedactionTest, MasksEverySecretAndKeepsTheRest) {
  const RedactionCase& c = GetParam();
  std::string out = redactSecrets(c.input);
  for (const std::string& secret : c.mustVanish) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret << " leaked in: " << out;
  }
  for (const std::string& kept : c.mustStay) {
    EXPECT_NE(out.find(kept), std::string::npos) << kept << " lost in: " << out;
  }
  // Requiring the mask rules out a redactor that passes by deleting the secret member or the whole
  // text.
  EXPECT_NE(out.find("***"), std::string::npos) << out;
}

// BrokenJsonIsScanned also lists "ken-s", so a scanner that ends the quoted value at its comma and
// masks only "bro" fails. EnvelopeTwoLevelsDeep puts lt-secret behind two layers of escaped
// quotes, so the redactor must reach it through both string levels.
INSTANTIATE_TEST_SUITE_P(
    Texts, RedactionTest,
    ::testing::Values(
        RedactionCase{
            "EveryKeyAtTopLevel",
            R"({"userN":"n-secret","userS":"s-secret","userV":"v-secret","relayToken":"rt-secret",)"
            R"("remoteToken":"rm-secret","localToken":"lc-secret","password":"pw-secret",)"
            R"("username":"un-secret","session":"sess-1"})",
            {"n-secret", "s-secret", "v-secret", "rt-secret", "rm-secret", "lc-secret", "pw-secret", "un-secret"},
            {"sess-1", "\"userN\"", "\"password\""}},
        RedactionCase{
            "NestedObjectsAndArrays",
            R"({"a":{"b":[{"relayToken":"deep-secret"},{"x":"keep-me"}]},"password":{"nested":"obj-secret"}})",
            {"deep-secret", "obj-secret"},
            {"keep-me"}},
        RedactionCase{"NonStringSecretValues",
                      R"({"userV":123456789,"remoteToken":true,"port":1883})",
                      {"123456789", "true"},
                      {"1883"}},
        RedactionCase{"EnvelopeWithInnerMessageText",
                      R"({"clientId":"peer-7","msgType":1100,"sourceCode":"123456789",)"
                      R"("message":"{\"msgId\":200,\"session\":\"s-9\",\"userN\":\"inner-n\",)"
                      R"(\"userS\":\"inner-s\",\"userV\":\"inner-v\"}"})",
                      {"inner-n", "inner-s", "inner-v"},
                      {"peer-7", "s-9", "200"}},
        RedactionCase{
            "EnvelopeTwoLevelsDeep",
            R"({"message":"{\"message\":\"{\\\"localToken\\\":\\\"lt-secret\\\",\\\"a\\\":\\\"kept\\\"}\"}"})",
            {"lt-secret"},
            {"kept"}},
        RedactionCase{"StyledInput",
                      "{\n   \"password\" : \"styled-secret\",\n   \"username\" : \"styled-user\",\n"
                      "   \"endPoint\" : \"broker.local\"\n}\n",
                      {"styled-secret", "styled-user"},
                      {"broker.local"}},
        RedactionCase{"BrokenJsonIsScanned",
                      R"({"userN":"broken-n","userS" : "bro,ken-s", "session":"s-1")",
                      {"broken-n", "bro,ken-s", "ken-s"},
                      {"s-1"}},
        RedactionCase{"BrokenJsonWithEscapedQuotes",
                      R"(garbage {"relayToken":"a\"b-secret\"c", "k":"v-kept" )",
                      {"b-secret"},
                      {"v-kept"}},
        RedactionCase{"BrokenEnvelopeWithEscapedInner",
                      R"({"message":"{\"userV\":\"esc-secret\",\"session\":\"s-2\"}", broken)",
                      {"esc-secret"},
                      {"s-2"}},
        RedactionCase{"ScanWithUnquotedValue", R"({"userV":98765,"localToken":null, oops)", {"98765"}, {"oops"}}),
    [](const ::testing::TestParamInfo<RedactionCase>& info) { return std::string(info.param.name); });

// The samples include a compact and a styled object, plain text, the empty string, and a secret
// key name used only as a value; each must return byte for byte, so nothing is reformatted when
// nothing is masked.
TEST(Redaction, TextsWithoutSecretsComeBackUnchanged) {
  for (std::string text :
       {std::string(R"({"msgId":101,"session":"s","err":0})"), std::string("{\n   \"op\" : \"loginRelay\"\n}\n"),
        std::string("not json at all"), std::string(""), std::string(R"({"note":"the word userN as a value"})")}) {
    EXPECT_EQ(redactSecrets(text), text);
  }
}

// Parsing the output proves the mask is written as a JSON string rather than bare ***, and the
// untouched array keeps its two elements.
TEST(Redaction, RedactedJsonStaysJsonWithTheSameMembers) {
  std::string out = redactSecrets(R"({"session":"s","userN":"n","nested":{"password":"p"},"list":[1,2]})");
  Json::Value value;
  ASSERT_TRUE(base::parseJson(out, &value)) << out;
  EXPECT_EQ(value["session"].asString(), "s");
  EXPECT_EQ(value["userN"].asString(), "***");
  EXPECT_EQ(value["nested"]["password"].asString(), "***");
  EXPECT_EQ(value["list"].size(), 2u);
}

// Two parses: the envelope first, then the text of its message member; userS inside must read
// "***" while msgId stays the integer 200.
TEST(Redaction, InnerMessageStaysAParsableText) {
  std::string out = redactSecrets(R"({"message":"{\"msgId\":200,\"userS\":\"x-secret\"}","clientId":"c"})");
  Json::Value envelope, inner;
  ASSERT_TRUE(base::parseJson(out, &envelope)) << out;
  ASSERT_TRUE(base::parseJson(envelope["message"].asString(), &inner)) << out;
  EXPECT_EQ(inner["msgId"].asInt(), 200);
  EXPECT_EQ(inner["userS"].asString(), "***");
}

// Matching is exact and case-sensitive: "Password" and the prefix "user" must not count as secret
// keys.
TEST(Redaction, KnowsExactlyTheSecretKeys) {
  for (const char* key :
       {"userN", "userS", "userV", "relayToken", "remoteToken", "localToken", "password", "username"}) {
    EXPECT_TRUE(app::isSecretJsonKey(key)) << key;
  }
  for (const char* key : {"session", "clientId", "relayIp", "relayPort", "sourceCode", "Password", "user"}) {
    EXPECT_FALSE(app::isSecretJsonKey(key)) << key;
  }
}

}  // namespace

namespace {

// The spacing around the colon and after the commas survives as written; the number 42 becomes the
// quoted "***", so that member turns from a number into a string.
TEST(Redaction, KeepsTheFormOfTextsWhoseSecretsAreTextsOrNumbers) {
  EXPECT_EQ(redactSecrets(R"({"b":1,  "userN" : "x", "a":"y"})"), R"({"b":1,  "userN" : "***", "a":"y"})");
  EXPECT_EQ(redactSecrets(R"({"userV":42,"k":"v"})"), R"({"userV":"***","k":"v"})");
  // Inside a string member the mask is quoted at that level, so both texts stay JSON.
  EXPECT_EQ(redactSecrets(R"({"message":"{\"userS\":\"x\",\"k\":1}"})"),
            R"({"message":"{\"userS\":\"***\",\"k\":1}"})");
}

TEST(Redaction, AnEscapedKeyNameIsStillFound) {
  std::string out = redactSecrets(R"({"\u0075serN":"escaped-secret","k":"v"})");
  EXPECT_EQ(out.find("escaped-secret"), std::string::npos) << out;
  EXPECT_NE(out.find("\"v\""), std::string::npos) << out;
}

}  // namespace
