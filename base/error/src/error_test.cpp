/*
 * Exercises the error types through small functions that fail on request. read_number is where the
 * failure starts: the other helpers call it, directly or through one another, and hand its error
 * up with propagate, so the tests can compare what arrives with the ENOENT it began as. Further
 * tests cover comparing results and how IoError derives its kind and texts.
 */
#include "base_error/error.hpp"

#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <cerrno>
#include <string>

#include "base_error/result.hpp"

namespace base_error {
namespace {

struct Outer {
  std::string why;
  static Outer wrap(IoError e) { return Outer{"outer: " + e.display()}; }
};

base_error::Result<int, IoError> read_number(bool ok) {
  if (!ok) return std::unexpected(IoError::from_errno(ENOENT));
  return 7;
}

base_error::Result<std::string, IoError> passes_on(bool ok) {
  auto n = read_number(ok);
  // propagate moves the error out of n, so n.error() must not be relied on afterwards. An int
  // result can become a string result because only the std::unexpected travels.
  if (!n) return propagate(n);
  return std::to_string(*n);
}

base_error::Result<int, Outer> converts(bool ok) {
  auto n = read_number(ok);
  // Outer::wrap receives the moved error, and its return type sets the error type of the
  // std::unexpected.
  if (!n) return propagate(n, Outer::wrap);
  return *n + 1;
}

TEST(Propagate, PassesTheErrorOnUnchangedOrThroughAConversion) {
  EXPECT_EQ(passes_on(true).value(), "7");
  const auto failed = passes_on(false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), IoErrorKind::NotFound);
  EXPECT_EQ(converts(true).value(), 8);
  EXPECT_EQ(converts(false).error().why, "outer: No such file or directory (os error 2)");
}

// The result type is the standard one with the drop refused: it takes a standard result in,
// gives one out, and propagate passes its error on like any other.
Result<std::string, IoError> as_result(bool ok) {
  base_error::Result<std::string, IoError> text = passes_on(ok);
  return text;
}

Result<int, IoError> length_of(bool ok) {
  auto text = as_result(ok);
  if (!text) return propagate(text);
  return static_cast<int>(text->size());
}

TEST(Result, ConvertsBothWaysWithTheStandardResultAndPropagates) {
  // The text is "7", so its length is 1.
  EXPECT_EQ(length_of(true).value(), 1);
  const base_error::Result<int, IoError> failed = length_of(false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), IoErrorKind::NotFound);
  const Result<void, IoError> done{};
  EXPECT_TRUE(done.has_value());
}

TEST(Result, TwoResultsCompareByWhatTheyHold) {
  using Text = Result<std::string, int>;
  const Text hello{"hello"};
  EXPECT_EQ(hello, Text{"hello"});
  EXPECT_NE(hello, Text{"other"});
  // Equality needs the same state as well as the same content, so a held value never equals an
  // error.
  EXPECT_NE(hello, Text{std::unexpected(1)});
  EXPECT_EQ(Text{std::unexpected(1)}, Text{std::unexpected(1)});
  EXPECT_NE(Text{std::unexpected(1)}, Text{std::unexpected(2)});
  // Results of different types compare as their standard results do; so does one of void.
  EXPECT_EQ(hello, (Result<std::string_view, long>{"hello"}));
  EXPECT_EQ((Result<void, int>{}), (Result<void, long>{}));
  EXPECT_NE((Result<void, int>{}), (Result<void, long>{std::unexpected(3L)}));
  // A value still compares with a result.
  EXPECT_EQ(hello, std::string("hello"));
}

TEST(IoError, KindsFollowTheSystemErrorAndChainsJoinTheirCauses) {
  struct Case {
    int code;
    IoErrorKind kind;
    std::string_view name;
  };
  const Case cases[] = {
      {ENOENT, IoErrorKind::NotFound, "NotFound"},
      {EACCES, IoErrorKind::PermissionDenied, "PermissionDenied"},
      {EPERM, IoErrorKind::PermissionDenied, "PermissionDenied"},
      {ECONNABORTED, IoErrorKind::ConnectionAborted, "ConnectionAborted"},
      {EIO, IoErrorKind::Other, "Other"},
  };
  // EIO is absent from the errno mapping and shows the fallback to Other, yet its number survives
  // in raw_os_error().
  for (const auto& c : cases) {
    const IoError e = IoError::from_errno(c.code);
    EXPECT_EQ(e.kind(), c.kind) << c.code;
    EXPECT_EQ(io_error_kind_name(e.kind()), c.name);
    EXPECT_EQ(e.raw_os_error(), c.code);
  }
  const IoError outer = IoError::custom(IoErrorKind::InvalidData, "bad \xff file",
                                        std::make_shared<IoError>(IoError::from_errno(EACCES)));
  // The chain keeps the raw 0xFF byte, while debug() below escapes it. 13 is EACCES on Linux.
  EXPECT_EQ(error_chain(outer), "bad \xff file: Permission denied (os error 13)");
  EXPECT_EQ(outer.debug(), "Custom { kind: InvalidData, error: \"bad \\xFF file\" }");
  // make_error_code gives a generic-category code, so it takes the errno path to ETIMEDOUT.
  EXPECT_EQ(IoError::from_error_code(std::make_error_code(std::errc::timed_out)).kind(),
            IoErrorKind::TimedOut);
}

}  // namespace
}  // namespace base_error
