// Run-time loading: a missing library or symbol is a null, never a crash, and a real system
// library yields callable entry points.
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quorix::platform {
namespace {

#if defined(_WIN32)
// Checks run-time loading against a C library module of the platform, chosen here with a
// string-length function and its matching pointer type. One suite expects Open to give null for
// names that cannot be loaded; the other tests open the real library, call the function through
// Resolve and look up names with Symbol. The pointer type must match the exported function,
// calling convention included, because a lookup by name cannot check it.
constexpr const char* kSystemLibrary = "kernel32.dll";
constexpr const char* kLengthFunction = "lstrlenA";
using LengthFunction = int(__stdcall*)(const char*);
#else
constexpr const char* kSystemLibrary = "libc.so.6";
constexpr const char* kLengthFunction = "strlen";
using LengthFunction = std::size_t (*)(const char*);
#endif

struct MissingCase {
  const char* name;
  const char* file_name;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const MissingCase& value, std::ostream* out) { *out << value.name; }

class DynamicLibraryMissingTest : public ::testing::TestWithParam<MissingCase> {};

TEST_P(DynamicLibraryMissingTest, a_library_that_cannot_be_loaded_gives_null) {
  EXPECT_EQ(DynamicLibrary::Open(GetParam().file_name), nullptr);
}

// The null and empty names test the argument itself; the others are well-formed names of files
// that are not there, with and without a directory, and both suffixes are tried on every platform.
INSTANTIATE_TEST_SUITE_P(
    Cases, DynamicLibraryMissingTest,
    ::testing::Values(MissingCase{"null_name", nullptr}, MissingCase{"empty_name", ""},
                      MissingCase{"absent_file", "quorix-no-such-runtime-7f3a.so"},
                      MissingCase{"absent_dll", "quorix-no-such-runtime-7f3a.dll"},
                      MissingCase{"absent_path", "/nonexistent/quorix/libnothing.so.1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DynamicLibraryTest, a_system_library_exports_a_callable_function) {
  auto library = DynamicLibrary::Open(kSystemLibrary);
  ASSERT_NE(library, nullptr);
  auto length = library->Resolve<LengthFunction>(kLengthFunction);
  ASSERT_NE(length, nullptr);
  // The casts bring the two platforms together: lstrlenA returns int, strlen returns std::size_t.
  EXPECT_EQ(static_cast<int>(length("quorix")), 6);
  EXPECT_EQ(static_cast<int>(length("")), 0);
}

TEST(DynamicLibraryTest, a_name_the_library_does_not_export_gives_null) {
  auto library = DynamicLibrary::Open(kSystemLibrary);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->Symbol("quorix_no_such_entry_point"), nullptr);
  EXPECT_EQ(library->Symbol(""), nullptr);
  // Null and empty names must give the same plain null as an unknown one, though the library
  // itself is loaded.
  EXPECT_EQ(library->Symbol(nullptr), nullptr);
}

TEST(DynamicLibraryTest, the_same_library_can_be_opened_and_freed_repeatedly) {
  for (int i = 0; i < 20; ++i) {
    // The handle goes out of scope at the end of each pass, so every Open follows the release of
    // the one before.
    auto library = DynamicLibrary::Open(kSystemLibrary);
    ASSERT_NE(library, nullptr) << "open " << i;
    EXPECT_NE(library->Symbol(kLengthFunction), nullptr);
  }
}

}  // namespace
}  // namespace quorix::platform
