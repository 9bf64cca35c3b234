/*
 * Pins the exact texts of errors, since callers and logs see them, along with UTF-8 validation and
 * the way a Context is put together. The error cases compare display and debug forms for system
 * and custom errors and for a chain of causes. The Context cases check the self-reference of a
 * real one and the parts of a substituted one.
 */
#include "jov_os_shim/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "jov_os_shim/context.hpp"
#include "jov_os_shim/utf8.hpp"

namespace jov_os_shim {
namespace {

TEST(IoError, DisplayAndDebugForms) {
  IoError os = IoError::from_errno(ENOENT);
  EXPECT_EQ(os.kind(), IoErrorKind::NotFound);
  EXPECT_EQ(os.display(), "No such file or directory (os error 2)");
  EXPECT_EQ(os.debug(), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
  IoError own = IoError::custom(IoErrorKind::Other, "unimplemented");
  EXPECT_EQ(own.display(), "unimplemented");
  EXPECT_EQ(own.debug(), "Custom { kind: Other, error: \"unimplemented\" }");
  EXPECT_EQ(fmt::format("{}", own), "unimplemented");
}

TEST(ErrorChain, JoinsCauses) {
  // The inner error becomes the source of the outer one, and error_chain joins the two with ": ".
  IoError outer = IoError::custom(IoErrorKind::InvalidData, "bad file",
                                  std::make_shared<IoError>(IoError::from_errno(EACCES)));
  EXPECT_EQ(error_chain(outer), "bad file: Permission denied (os error 13)");
}

TEST(DebugQuoted, EscapesLikeADebugRendering) {
  EXPECT_EQ(debug_quoted("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(debug_quoted("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  // A byte that is not UTF-8 is shown as \xFF, while the valid two-byte character above stays as
  // it is.
  EXPECT_EQ(debug_quoted("x\xff"), "\"x\\xFF\"");
  EXPECT_EQ(debug_quoted(std::string("\x01", 1)), "\"\\u{1}\"");
}

TEST(Utf8, ValidateReportsWhereAndHowLong) {
  EXPECT_FALSE(utf8::validate("plain").has_value());
  // 0xff can start no sequence, so exactly one byte is bad, at index 2 after "ab".
  auto bad = utf8::validate("ab\xffz");
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(bad->display(), "invalid utf-8 sequence of 1 bytes from index 2");
  // 0xe2 announces three bytes and only two are there, so the text is cut short rather than wrong.
  auto cut = utf8::validate("ab\xe2\x82");
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->display(), "incomplete utf-8 byte sequence from index 2");
}

TEST(Context, RealContextKnowsItself) {
  Context ctx = Context::real();
  EXPECT_TRUE(ctx.fs().is_real());
  EXPECT_TRUE(ctx.env().is_real());
  EXPECT_EQ(ctx.platform().os(), platform::Os::Linux);
  auto self = ctx.process_info().context();
  ASSERT_TRUE(self.has_value());
  // Equal addresses prove that the recovered Context shares the record instead of holding a copy.
  EXPECT_EQ(&self->fs(), &ctx.fs());
}

TEST(Context, SubstituteParts) {
  Context ctx = Context::with(fs::Fs::fake(), env::Env::fake({{"HOME", "/h"}}),
                              platform::Platform::fake(platform::Os::Mac));
  EXPECT_TRUE(ctx.fs().is_fake());
  EXPECT_EQ(ctx.env().home().value(), "/h");
  EXPECT_EQ(ctx.platform().os(), platform::Os::Mac);
  EXPECT_FALSE(ctx.platform().is_real());
  // No process information was passed, so with() put in a fake.
  EXPECT_FALSE(ctx.process_info().is_real());
}

}  // namespace
}  // namespace jov_os_shim
