/*
 * Checks the text parsers that yield a device id, an operating system name and a kernel version,
 * plus a bounded string copy. Table rows of input and expected text go through a fixture into a
 * TEST_P body, which makes one parser call and compares the whole result. Input that a parser
 * refuses comes back as an empty string. Separate tests build long inputs to pin the size limits,
 * where the result is cut and not refused. The tests share no state, so their order does not
 * matter.
 */
#include "core/identity_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quorix::core {
namespace {

// One table row. The name becomes part of the gtest test name, so within one table it must be
// unique and hold only letters, digits and underscores.
struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Test names carry the case; the printed parameter is its name too.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class RegistryMachineId : public ::testing::TestWithParam<TextCase> {};

TEST_P(RegistryMachineId, SplitsTheBraceGuidAndJoinsItsParts) {
  EXPECT_EQ(DeviceIdFromRegistryText(GetParam().input), GetParam().expected);
}

// Letter case passes through unchanged, and the opening brace must be the very first byte. In
// two_parts no further hyphen ends the second part, so "{AB-CD}" gives AB and then CD} with the
// brace kept.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryMachineId,
    ::testing::Values(
        TextCase{"upper_case", "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}",
                 "0A1B2C3D4E5F60718293A4B5C6D7E8F9"},
        TextCase{"lower_case_kept", "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}",
                 "0a1b2c3d4e5f60718293a4b5c6d7e8f9"},
        TextCase{"mixed_case_kept", "{0a1B2c3D-4E5f-6071-8293-A4b5C6d7E8f9}",
                 "0a1B2c3D4E5f60718293A4b5C6d7E8f9"},
        TextCase{"no_opening_brace", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", ""},
        TextCase{"leading_space", " {0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}", ""},
        TextCase{"missing_value", "", ""}, TextCase{"only_brace", "{", ""},
        // The scan stops at the first part that does not match; what it read so far is kept.
        TextCase{"two_parts", "{AB-CD}", "ABCD}"},
        TextCase{"empty_first_part", "{-4E5F-6071-8293-A4B5C6D7E8F9}", ""},
        TextCase{"missing_closing_brace", "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9",
                 "0A1B2C3D4E5F60718293A4B5C6D7E8F9"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(RegistryMachineIdBounds, OverlongValueIsCutAndNeverOverflows) {
  // A value far beyond the 256-byte buffers: only the first 255 bytes are scanned.
  const std::string raw = "{" + std::string(600, 'A') + "-B-C-D-E}";
  // The brace takes one of the 255 scanned bytes, which leaves 254 letters; the hyphens and the
  // later parts lie beyond the cut.
  const std::string id = DeviceIdFromRegistryText(raw);
  EXPECT_EQ(id, std::string(254, 'A'));
}

TEST(RegistryMachineIdBounds, FiveLongPartsJoinToAtMost255Bytes) {
  // Five parts of 60 with four hyphens and two braces make 306 bytes, so the cut falls inside the
  // fifth part.
  const std::string part(60, 'F');
  const std::string raw = "{" + part + "-" + part + "-" + part + "-" + part + "-" + part + "}";
  const std::string id = DeviceIdFromRegistryText(raw);
  EXPECT_LE(id.size(), 255u);
  EXPECT_EQ(id, std::string(id.size(), 'F'));
  // 1 + 4 * 61 + 10 bytes of the fifth part fit in the 255 scanned bytes.
  EXPECT_EQ(id.size(), 4u * 60u + 10u);
}

class LinuxMachineId : public ::testing::TestWithParam<TextCase> {};

TEST_P(LinuxMachineId, TakesExactly32HexDigits) {
  EXPECT_EQ(DeviceIdFromMachineIdText(GetParam().input), GetParam().expected);
}

// The digits must be the whole text apart from one line end: 33 digits give an empty id, not the
// first 32. The guid_form row also holds 32 hex digits, but its braces and hyphens rule it out.
INSTANTIATE_TEST_SUITE_P(
    Table, LinuxMachineId,
    ::testing::Values(TextCase{"with_newline", "0123456789abcdef0123456789abcdef\n",
                               "0123456789abcdef0123456789abcdef"},
                      TextCase{"without_newline", "0123456789ABCDEF0123456789abcdef",
                               "0123456789ABCDEF0123456789abcdef"},
                      TextCase{"crlf", "0123456789abcdef0123456789abcdef\r\n",
                               "0123456789abcdef0123456789abcdef"},
                      TextCase{"31_digits", "0123456789abcdef0123456789abcde\n", ""},
                      TextCase{"33_digits", "0123456789abcdef0123456789abcdef0\n", ""},
                      TextCase{"not_hex", "0123456789abcdef0123456789abcdeg\n", ""},
                      TextCase{"guid_form", "{01234567-89ab-cdef-0123-456789abcdef}", ""},
                      TextCase{"empty", "", ""}, TextCase{"uninitialized", "uninitialized\n", ""}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

class OsReleaseName : public ::testing::TestWithParam<TextCase> {};

TEST_P(OsReleaseName, ReadsPrettyName) {
  EXPECT_EQ(PrettyNameFromOsRelease(GetParam().input), GetParam().expected);
}

// Double quotes resolve backslash escapes, while single quotes keep the backslashes as they are.
// The key has to match from the start of a line, so XPRETTY_NAME is passed over.
INSTANTIATE_TEST_SUITE_P(
    Table, OsReleaseName,
    ::testing::Values(
        TextCase{"debian",
                 "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                 "ID=debian\n",
                 "Debian GNU/Linux 12 (bookworm)"},
        TextCase{"unquoted", "ID=x\nPRETTY_NAME=Plain\n", "Plain"},
        TextCase{"single_quoted", "PRETTY_NAME='It \\\"is\\\" literal'\n", "It \\\"is\\\" literal"},
        TextCase{"escapes", "PRETTY_NAME=\"A \\\"B\\\" \\\\ \\$C\"\n", "A \"B\" \\ $C"},
        TextCase{"crlf", "PRETTY_NAME=\"Win style\"\r\n", "Win style"},
        TextCase{"last_line_without_newline", "ID=x\nPRETTY_NAME=\"End\"", "End"},
        TextCase{"prefixed_key_ignored", "XPRETTY_NAME=\"No\"\n", ""},
        TextCase{"missing", "NAME=\"Debian\"\n", ""}, TextCase{"empty", "", ""}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(OsReleaseNameBounds, LongNameIsCutTo255Bytes) {
  // The closing quote sits past the cut, and the name still comes back shortened instead of empty.
  const std::string text = "PRETTY_NAME=\"" + std::string(400, 'n') + "\"\n";
  EXPECT_EQ(PrettyNameFromOsRelease(text), std::string(255, 'n'));
}

class KernelRelease : public ::testing::TestWithParam<TextCase> {};

TEST_P(KernelRelease, FormatsMajorMinorPatch) {
  EXPECT_EQ(VersionFromKernelRelease(GetParam().input), GetParam().expected);
}

// Major and minor are required, and a missing patch becomes 0. The digit in 6.8-rc1 is not taken
// as a patch, since a hyphen and not a dot follows the minor; a fourth number is dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, KernelRelease,
    ::testing::Values(TextCase{"debian", "6.1.0-18-amd64", "6.1.0"},
                      TextCase{"plus_suffix", "4.19.112+", "4.19.112"},
                      TextCase{"no_patch", "5.15", "5.15.0"},
                      TextCase{"no_patch_suffix", "6.8-rc1", "6.8.0"},
                      TextCase{"four_numbers", "2.6.32.71-generic", "2.6.32"},
                      TextCase{"major_only", "6", ""}, TextCase{"major_dot_letter", "6.x", ""},
                      TextCase{"not_a_number", "linux", ""}, TextCase{"empty", "", ""}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(CopyBounded, CutsAndAlwaysTerminates) {
  char buffer[4];
  CopyBounded("abcdef", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "abc");
  // The buffer still holds "abc", so an empty text must write the zero byte at its start to pass.
  CopyBounded("", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
}  // namespace quorix::core
