// The status-reply parser against the real json-parser.
#include "core/service_error_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace {

// Feeds ParseServiceError replies held in memory and checks its result together with the
// has_error, code and message it leaves in the record. A table of cases covers well-formed, oddly
// typed and broken replies, and separate tests cover the length argument, null pointers and the
// terminator of a message that fills its space. The result tells whether the text parsed as JSON,
// not whether the service succeeded: an error reply still gives true, with has_error set to 1.
struct ReplyCase {
  const char* name;
  std::string reply;
  bool result;
  int has_error;
  int code;
  std::string message;
};

// Test names carry the case; the printed parameter is its name too.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

// The second argument is pasted straight after the code, so it must bring its own leading comma or
// be empty: ErrorReply("1", "") gives {"apiVersion":"0.1","error":{"code":1}}. The code is also
// raw JSON text, which lets a case pass a number too big for int.
std::string ErrorReply(const std::string& code, const std::string& message_member) {
  return "{\"apiVersion\":\"0.1\",\"error\":{\"code\":" + code + message_member + "}}";
}

class ServiceErrorReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ServiceErrorReply, ParsesTheErrorMember) {
  const ReplyCase& c = GetParam();
  ServiceErrorRecord record;
  EXPECT_EQ(quorix::core::ParseServiceError(c.reply.data(), c.reply.size(), &record), c.result);
  EXPECT_EQ(record.has_error, c.has_error);
  EXPECT_EQ(record.code, c.code);
  EXPECT_EQ(std::string(record.message), c.message);
}

// The limits behind the less obvious rows: a message of 256 bytes is kept whole, but one of 257 is
// dropped, not cut, while its code is still stored. A code keeps its low 32 bits, so 4294967697,
// which is 4294967296 + 401, reads as 401. Any top-level "error" member sets has_error, even null
// or a string, and members of the wrong type leave their field at 0 or empty. The "truncated" row
// expects nothing of a half-read error in the record.
INSTANTIATE_TEST_SUITE_P(
    Table, ServiceErrorReply,
    ::testing::Values(
        ReplyCase{"success", "{\"apiVersion\":\"0.1\",\"data\":{}}", true, 0, 0, ""},
        ReplyCase{"error_401", ErrorReply("401", ",\"message\":\"Unauthorized\""), true, 1, 401,
                  "Unauthorized"},
        ReplyCase{"message_before_code", "{\"error\":{\"message\":\"Not found\",\"code\":404}}",
                  true, 1, 404, "Not found"},
        ReplyCase{"message_256_bytes",
                  ErrorReply("500", ",\"message\":\"" + std::string(256, 'm') + "\""), true, 1, 500,
                  std::string(256, 'm')},
        ReplyCase{"message_257_bytes",
                  ErrorReply("500", ",\"message\":\"" + std::string(257, 'm') + "\""), true, 1, 500,
                  ""},
        ReplyCase{"message_300_bytes",
                  ErrorReply("403", ",\"message\":\"" + std::string(300, 'x') + "\""), true, 1, 403,
                  ""},
        ReplyCase{"code_low_32_bits", ErrorReply("4294967697", ""), true, 1, 401, ""},
        ReplyCase{"code_negative", ErrorReply("-5", ""), true, 1, -5, ""},
        ReplyCase{"code_as_text_ignored", "{\"error\":{\"code\":\"401\"}}", true, 1, 0, ""},
        ReplyCase{"code_as_double_ignored", "{\"error\":{\"code\":401.5}}", true, 1, 0, ""},
        ReplyCase{"message_not_text_ignored", "{\"error\":{\"message\":7}}", true, 1, 0, ""},
        ReplyCase{"error_not_an_object", "{\"error\":\"bad\"}", true, 1, 0, ""},
        ReplyCase{"error_null", "{\"error\":null}", true, 1, 0, ""},
        ReplyCase{"data_named_error_inside_skipped", "{\"data\":{\"error\":{\"code\":1}}}", true, 0,
                  0, ""},
        ReplyCase{"other_members_ignored", "{\"status\":\"ok\",\"x\":[1,2]}", true, 0, 0, ""},
        ReplyCase{"top_level_array", "[1,2,3]", true, 0, 0, ""},
        ReplyCase{"top_level_number", "42", true, 0, 0, ""},
        ReplyCase{"not_json", "hello", false, 0, 0, ""},
        ReplyCase{"truncated", "{\"error\":{\"code\":4", false, 0, 0, ""},
        ReplyCase{"empty", "", false, 0, 0, ""}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(ServiceErrorReplyInput, OnlyTheGivenLengthIsRead) {
  const std::string reply = "{\"error\":{\"code\":1}}trailing garbage";
  ServiceErrorRecord record;
  // The 16 bytes taken off are "trailing garbage", which leaves the 20 bytes of valid JSON. The
  // text is not terminated there, so a parser that ran on to the null byte would fail as the
  // second call does.
  EXPECT_TRUE(quorix::core::ParseServiceError(reply.data(), reply.size() - 16, &record));
  EXPECT_EQ(record.code, 1);
  ServiceErrorRecord whole;
  EXPECT_FALSE(quorix::core::ParseServiceError(reply.data(), reply.size(), &whole));
}

TEST(ServiceErrorReplyInput, NullRecordOrTextFails) {
  const std::string reply = "{}";
  EXPECT_FALSE(quorix::core::ParseServiceError(reply.data(), reply.size(), nullptr));
  // Here the record is valid, so the failure comes from the missing text alone.
  ServiceErrorRecord record;
  EXPECT_FALSE(quorix::core::ParseServiceError(nullptr, 0, &record));
}

TEST(ServiceErrorReplyInput, MessageOfExactly256BytesIsTerminated) {
  const std::string reply = ErrorReply("1", ",\"message\":\"" + std::string(256, 'z') + "\"");
  ServiceErrorRecord record;
  std::memset(static_cast<void*>(&record), 0x55, sizeof record);  // a careless caller: not zeroed
  record.has_error = 0;
  ASSERT_TRUE(quorix::core::ParseServiceError(reply.data(), reply.size(), &record));
  // The fill left 0x55 in this byte, so a zero here can only have been written by the parser.
  // Index 256 is the 257th byte of message, just past the longest text accepted.
  EXPECT_EQ(record.message[256], '\0');
  EXPECT_EQ(std::string(record.message), std::string(256, 'z'));
}

}  // namespace
