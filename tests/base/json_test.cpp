// The program's JSON module: the reader takes hostile texts without throwing,
// the writers give the forms peers and tests rely on, and member reads fall
// back to their defaults on anything of the wrong kind.
#include "base/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

// Builds depth opening brackets then depth closing ones; depth 3 gives "[[[]]]".
std::string nestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Wraps the number 1 in depth objects keyed "a"; depth 2 gives {"a":{"a":1}}.
std::string nestedObjects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

// One case of JsonReadTest: its test name, the input text and the status parseJson must return.
struct ReadCase {
  const char* name;
  std::string text;
  base::JsonReadResult::Status status;
};

class JsonReadTest : public ::testing::TestWithParam<ReadCase> {};

// parseJson must not throw on any listed text; the result is true only for kOk, and a failed read
// must leave the output value as it was.
TEST_P(JsonReadTest, NeverThrowsAndSaysHowTheTextFailed) {
  const ReadCase& c = GetParam();
  // A non-null starting value, so a failed read that cleared or partly filled it would show.
  Json::Value value("untouched");
  base::JsonReadResult result(base::JsonReadResult::kOk);
  EXPECT_NO_THROW(result = base::parseJson(c.text, &value));
  EXPECT_EQ(result.status(), c.status) << result.describe();
  EXPECT_EQ(static_cast<bool>(result), c.status == base::JsonReadResult::kOk);
  if (!result) {
    EXPECT_EQ(value, Json::Value("untouched")) << "a failed read must leave the value alone";
  }
}

// Each case's name becomes the gtest name through the lambda. Nesting past kJsonMaxDepth is
// refused bare or inside an envelope, while one level below it is read; invalid UTF-8, an integer
// wider than 64 bits and comments are accepted, but an exponent beyond the double range, empty or
// blank input and non-JSON are malformed.
INSTANTIATE_TEST_SUITE_P(
    HostileTexts, JsonReadTest,
    ::testing::Values(
        ReadCase{"ArraysNested1500Deep", nestedArrays(1500), base::JsonReadResult::kTooDeep},
        ReadCase{"ObjectsNested1500Deep", nestedObjects(1500), base::JsonReadResult::kTooDeep},
        ReadCase{"DeepArrayInsideAnEnvelope", R"({"clientId":"c","message":)" + nestedArrays(1500) + "}",
                 base::JsonReadResult::kTooDeep},
        ReadCase{"NestingJustBelowTheLimit", nestedArrays(base::kJsonMaxDepth - 1), base::JsonReadResult::kOk},
        ReadCase{"UnterminatedString", R"({"session":"abc)", base::JsonReadResult::kMalformed},
        ReadCase{"UnterminatedObject", R"({"session":"abc",)", base::JsonReadResult::kMalformed},
        ReadCase{"BadEscape", R"({"a":"\q"})", base::JsonReadResult::kMalformed},
        ReadCase{"InvalidUtf8IsCarriedAsBytes", "{\"a\":\"\xff\xfe\xc3\"}", base::JsonReadResult::kOk},
        ReadCase{"HugeInteger", R"({"n":123456789012345678901234567890})", base::JsonReadResult::kOk},
        ReadCase{"ExponentBeyondDoubles", R"({"n":1e400})", base::JsonReadResult::kMalformed},
        ReadCase{"Empty", "", base::JsonReadResult::kMalformed},
        ReadCase{"OnlyBlanks", " \n\t ", base::JsonReadResult::kMalformed},
        ReadCase{"NotJson", "<html>busy</html>", base::JsonReadResult::kMalformed},
        ReadCase{"CommentsAreAllowed", "// sent by the service\n{\"a\": 1 /* one */}", base::JsonReadResult::kOk}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The input carries a marker string, and neither failure description may contain it, so describe()
// can be logged without echoing the text.
TEST(JsonRead, FailuresAreDescribedWithoutQuotingTheText) {
  const std::string secret = "pw-secret-123";
  Json::Value value;
  base::JsonReadResult malformed = base::parseJson(R"({"password":")" + secret, &value);
  // 500 levels of arrays after the marker, which the status check below requires to count as too
  // deep.
  base::JsonReadResult deep =
      base::parseJson(R"({"password":")" + secret + R"(","x":)" + nestedArrays(500) + "}", &value);
  EXPECT_EQ(malformed.status(), base::JsonReadResult::kMalformed);
  EXPECT_EQ(deep.status(), base::JsonReadResult::kTooDeep);
  // Distinct descriptions let a log tell a malformed text from a too-deep one.
  EXPECT_NE(std::string(malformed.describe()), std::string(deep.describe()));
  for (const base::JsonReadResult& result : {malformed, deep}) {
    EXPECT_EQ(std::string(result.describe()).find(secret), std::string::npos);
  }
}

TEST(JsonRead, ReadsWhatItIsGiven) {
  Json::Value value;
  // A multibyte UTF-8 string must come back byte for byte, and the mixed array must keep all four
  // elements with the null at index 3.
  ASSERT_TRUE(base::parseJson("{\"a\":\"\xe6\x9c\x8d\",\"b\":[1,2.5,true,null]}", &value));
  EXPECT_EQ(value["a"].asString(), "\xe6\x9c\x8d");
  EXPECT_EQ(value["b"].size(), 4u);
  EXPECT_TRUE(value["b"][3].isNull());
}

// ---- writers ----------------------------------------------------------------

TEST(JsonWrite, StyledFormHasSortedKeysThreeBlanksAndAFinalLineEnd) {
  Json::Value value;
  // Keys go in out of order, so the expected text shows that the writer sorts them.
  value["session"] = "s";
  value["err"] = 0;
  value["list"].append(1);
  value["list"].append(2);
  // Three-blank indentation, " : " between key and value, a short array on one line and a line end
  // after the closing brace.
  EXPECT_EQ(base::writeStyledJson(value),
            "{\n"
            "   \"err\" : 0,\n"
            "   \"list\" : [ 1, 2 ],\n"
            "   \"session\" : \"s\"\n"
            "}\n");
}

// The compact form has no blanks or line end, sorts keys as the styled form does, and writes
// non-ASCII text as raw UTF-8 bytes.
TEST(JsonWrite, CompactFormIsOneLineAndKeepsUtf8) {
  Json::Value value;
  value["msg"] = "服务未启动";
  value["a"]["b"] = true;
  EXPECT_EQ(base::writeCompactJson(value), R"({"a":{"b":true},"msg":"服务未启动"})");
}

// Quotes, backslashes, a newline inside a string, a negative integer beyond 32 bits and nested
// containers must all survive both writers and parseJson.
TEST(JsonWrite, BothFormsReadBackToTheSameValue) {
  Json::Value value;
  value["text"] = "quote \" backslash \\ line\nend";
  value["big"] = Json::Int64(-9000000000000);
  value["nested"]["list"].append("x");
  for (const std::string& text : {base::writeStyledJson(value), base::writeCompactJson(value)}) {
    Json::Value back;
    ASSERT_TRUE(base::parseJson(text, &back)) << text;
    EXPECT_EQ(back, value) << text;
  }
}

// ---- member reads -----------------------------------------------------------

// One member value and what every read makes of it.
struct MemberCase {
  const char* name;
  const char* json;  // the member "m" of an object; nullptr: no member at all
  std::string text;
  // Expected results of jsonString, jsonInt, jsonInt64 and jsonBool, called with the defaults
  // "fallback", -7, -7 and true.
  int32_t int32;
  int64_t int64;
  bool boolean;
  // Whether readJsonString, readJsonInt and readJsonUInt64 return true; on false the target must
  // keep its starting value.
  bool exactText;
  bool exactInt;
  bool exactUInt64;
};

class JsonMemberTest : public ::testing::TestWithParam<MemberCase> {};

// The json* reads return a converted value or the default; the readJson* reads return true only on
// an exact match of kind and range.
TEST_P(JsonMemberTest, ReadsConvertOrFallBackAndNeverThrow) {
  const MemberCase& c = GetParam();
  // An empty object, so the "Missing" case tests an absent member and not a value of the wrong
  // kind.
  Json::Value object(Json::objectValue);
  if (c.json) {
    ASSERT_TRUE(base::parseJson(std::string("{\"m\":") + c.json + "}", &object)) << c.json;
  }
  EXPECT_EQ(base::jsonString(object, "m", "fallback"), c.text);
  EXPECT_EQ(base::jsonInt(object, "m", -7), c.int32);
  EXPECT_EQ(base::jsonInt64(object, "m", -7), c.int64);
  EXPECT_EQ(base::jsonBool(object, "m", true), c.boolean);

  // The starting values differ from every converted result in the table, so an overwritten target
  // is caught.
  std::string text = "kept";
  int32_t int32 = -7;
  uint64_t uint64 = 7;
  EXPECT_EQ(base::readJsonString(object, "m", &text), c.exactText);
  EXPECT_EQ(base::readJsonInt(object, "m", &int32), c.exactInt);
  EXPECT_EQ(base::readJsonUInt64(object, "m", &uint64), c.exactUInt64);
  if (!c.exactText) {
    EXPECT_EQ(text, "kept");
  }
  if (!c.exactInt) {
    EXPECT_EQ(int32, -7);
  }
  if (!c.exactUInt64) {
    EXPECT_EQ(uint64, 7u);
  }
}

// In this table jsonInt truncates 12.75 to 12 but readJsonInt refuses it, while 3.0 counts as
// exact; true converts to 1 yet is not exact; 1099511627776 fits only the 64-bit reads;
// 18446744073709551615 fits only readJsonUInt64; 2e20 fits no integer and is written back as
// "2e+20"; jsonBool gives false only for 0 and false.
INSTANTIATE_TEST_SUITE_P(
    Members, JsonMemberTest,
    ::testing::Values(
        //         name            json             text         int32  int64         bool   exact: text int  uint64
        MemberCase{"Missing", nullptr, "fallback", -7, -7, true, false, false, false},
        MemberCase{"Null", "null", "fallback", -7, -7, true, false, false, false},
        MemberCase{"Text", R"("12")", "12", -7, -7, true, true, false, false},
        MemberCase{"Integer", "12", "12", 12, 12, true, false, true, true},
        MemberCase{"Zero", "0", "0", 0, 0, false, false, true, true},
        MemberCase{"Negative", "-1", "-1", -1, -1, true, false, true, false},
        MemberCase{"Fraction", "12.75", "12.75", 12, 12, true, false, false, false},
        MemberCase{"IntegralFraction", "3.0", "3.0", 3, 3, true, false, true, true},
        MemberCase{"True", "true", "true", 1, 1, true, false, false, false},
        MemberCase{"False", "false", "false", 0, 0, false, false, false, false},
        MemberCase{"Beyond32Bits", "1099511627776", "1099511627776", -7, 1099511627776, true, false, false, true},
        MemberCase{"Beyond64Bits", "18446744073709551615", "18446744073709551615", -7, -7, true, false, false, true},
        MemberCase{"HugeNumber", "2e20", "2e+20", -7, -7, true, false, false, false},
        MemberCase{"Object", R"({"x":1})", "fallback", -7, -7, true, false, false, false},
        MemberCase{"Array", "[1]", "fallback", -7, -7, true, false, false, false}),
    [](const ::testing::TestParamInfo<MemberCase>& info) { return std::string(info.param.name); });

TEST(JsonMember, ValuesThatAreNoObjectHaveNoMembers) {
  // Null, a number, a string and an array have no members: jsonMember returns nullptr and every
  // read falls back.
  for (const Json::Value& value : {Json::Value(), Json::Value(5), Json::Value("text"), Json::Value(Json::arrayValue)}) {
    EXPECT_EQ(base::jsonMember(value, "m"), nullptr);
    EXPECT_EQ(base::jsonString(value, "m", "d"), "d");
    EXPECT_EQ(base::jsonInt(value, "m", 3), 3);
    std::string text = "kept";
    EXPECT_FALSE(base::readJsonString(value, "m", &text));
  }
  // Assigning through operator[] turns the default null value into an object, so here the member
  // is found.
  Json::Value object;
  object["m"] = 1;
  ASSERT_NE(base::jsonMember(object, "m"), nullptr);
  EXPECT_EQ(base::jsonMember(object, "m")->asInt(), 1);
}

}  // namespace
