/*
 * Pins the exact texts and the cause links of the error types. Most checks build an error, render
 * it and compare whole strings, so a change in wording, quoting or field order fails here. The
 * chain test covers how display, source() and debug combine in DisplayErrorContext, and how a
 * refusing sink stops the walk. The kind tests fix the variant alternatives that callers can
 * inspect.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"
#include "tazu_vorlin_types/error/metadata.hpp"
#include "tazu_vorlin_types/error/operation.hpp"
#include "tazu_vorlin_types/error/try_from_number.hpp"

namespace {

using namespace tazu_vorlin_types::error;
using metadata::ErrorMetadata;
using operation::BuildError;
using operation::SerializationError;

// An error in the plain style of value types (display and debug texts, no source).
struct FormatProblem {
  // The struct does not derive from ErrorObject; date_time_format_error has to adapt it, and the
  // timestamp check below reads this text back through source().
  std::string to_string() const { return "instant out of range"; }
  std::string debug() const { return "FormatProblem"; }
};

TEST(ErrorMetadataTest, DisplaysPresentFieldsAsAnErrorRecord) {
  // With no field set the record shrinks to its bare name, without braces.
  EXPECT_EQ(ErrorMetadata().to_string(), "Error");
  // Quotes inside the message must come out escaped, because display prints field values in debug
  // style.
  EXPECT_EQ(
      ErrorMetadata::builder().code("Throttling").message("slow \"down\"").build().to_string(),
      "Error { code: \"Throttling\", message: \"slow \\\"down\\\"\" }");
  EXPECT_EQ(ErrorMetadata::builder().extra("tazu_request_id", "r-1").build().to_string(),
            "Error { tazu_request_id: \"r-1\" }");

  // Setting the code or the same extra key twice keeps the later value, so one extra remains and
  // not two.
  const auto replaced = ErrorMetadata::builder()
                            .code("first")
                            .code("second")
                            .extra("k", "old")
                            .extra("k", "new")
                            .build();
  EXPECT_EQ(*replaced.code(), "second");
  EXPECT_EQ(*replaced.extra("k"), "new");
  EXPECT_EQ(replaced.extras()->size(), 1u);
  EXPECT_EQ(replaced.source(), nullptr);

  std::string pretty;
  debug_render::StringSink sink(pretty);
  // The second argument selects the multi-line layout, where each field sits on its own indented
  // line and ends with a comma.
  debug_render::Formatter f(sink, true);
  ErrorMetadata::builder().code("C").message("M").build().fmt_display(f);
  EXPECT_EQ(pretty, "Error {\n    code: \"C\",\n    message: \"M\",\n}");

  // Several extras print once each, in no fixed order.
  const auto two = ErrorMetadata::builder().extra("a", "1").extra("b", "2").build().to_string();
  EXPECT_TRUE(two == "Error { a: \"1\", b: \"2\" }" || two == "Error { b: \"2\", a: \"1\" }")
      << two;
  // Unlike display, debug lists unset fields as None. The reference to the temporary is good until
  // the end of this full expression, which covers the call.
  EXPECT_EQ(debug_render::to_debug(
                static_cast<const ErrorObject&>(ErrorMetadata::builder().code("C").build())),
            "ErrorMetadata { code: Some(\"C\"), message: None, extras: None }");
}

TEST(OperationErrorTest, DisplayTextsAndSources) {
  // Pairs a rendered text with the source pointer of the same error. The pointers are borrowed, so
  // the errors are named locals declared before the table and outlive it.
  struct Case {
    std::string display;
    std::string expected;
    const ErrorObject* source;
    bool want_source;
  };
  const auto missing = BuildError::missing_field(
      "feature", "feature was not specified but it is required when building NotificationsFeature");
  const auto invalid = BuildError::invalid_field("F", "D");
  const auto other = BuildError::other(MessageError("boom"));
  // Declaring the type as BuildError converts the serialization error into one that wraps it; the
  // auto variable on the next line keeps the bare error. Together they show that the wrapper has a
  // source and the bare unknown variant has none.
  const BuildError serialization = SerializationError::unknown_variant("Shape");
  const auto unknown = SerializationError::unknown_variant("Shape");
  const auto timestamp = SerializationError::date_time_format_error(FormatProblem{});
  const Case cases[] = {
      {missing.to_string(),
       "feature was missing: feature was not specified but it is required when building "
       "NotificationsFeature",
       missing.source(), false},
      {invalid.to_string(), "invalid field in input: F (details: D)", invalid.source(), false},
      {other.to_string(), "error during request construction", other.source(), true},
      {serialization.to_string(), "failed to serialize input", serialization.source(), true},
      {unknown.to_string(),
       "Cannot serialize `Shape::Unknown`. Unknown union variants cannot be serialized. This can "
       "occur when "
       "round-tripping a response from the server that was not recognized by the SDK. Consider "
       "upgrading to "
       "the latest version of the SDK.",
       unknown.source(), false},
      {timestamp.to_string(), "failed to serialize timestamp", timestamp.source(), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.display, c.expected);
    // Only the presence of a source is compared; the expected text is streamed to tell which row
    // failed.
    EXPECT_EQ(c.source != nullptr, c.want_source) << c.expected;
  }
  // The display text hides why the timestamp failed, so this confirms that the reason survives in
  // the cause.
  EXPECT_EQ(timestamp.source()->to_string(), "instant out of range");
}

TEST(DisplayErrorContextTest, PrintsTheChainThenTheDebugRendering) {
  // Three levels are needed to show that the walk goes beyond the first source: the build error,
  // its message error and the boxed root message.
  const auto other = BuildError::other(MessageError("outer cause", box_message("root cause")));
  // The outer message is printed as a record since it has a source, while the root has none and is
  // just a quoted string.
  EXPECT_EQ(DisplayErrorContext(other).to_string(),
            "error during request construction: outer cause: root cause (BuildError { kind: "
            "Other(MessageError { message: \"outer cause\", source: \"root cause\" }) })");

  // With no source there is nothing to join, so the display part is a single text before the
  // parenthesis.
  const auto missing = BuildError::missing_field("f", "d");
  EXPECT_EQ(
      DisplayErrorContext(missing).to_string(),
      "f was missing: d (BuildError { kind: MissingField { field: \"f\", details: \"d\" } })");

  const BuildError nested = SerializationError::unknown_variant("U");
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this prefix, and the long advice after it need not be repeated.
  EXPECT_EQ(DisplayErrorContext(nested).to_string().rfind(
                "failed to serialize input: Cannot serialize `U::Unknown`.", 0),
            0u);
  // The wrapped error appears twice in the output, once as a sentence in the chain and once as
  // this nested record.
  EXPECT_NE(DisplayErrorContext(nested).to_string().find(
                "(BuildError { kind: SerializationError(SerializationError { kind: "
                "CannotSerializeUnknownVariant { union: \"U\" } }) })"),
            std::string::npos);

  // A refused write ends the walk.
  class Refuse final : public debug_render::Sink {
   public:
    // Refuses from the first call on, so write_err must already give up on the outermost error.
    bool write(std::string_view) override { return false; }
  } sink;
  debug_render::Formatter f(sink);
  EXPECT_FALSE(write_err(f, other));
}

// Holds each result of kind() in a reference of the public kind type, which also checks at compile
// time that kind() yields something that binds to it.
TEST(ErrorKindTest, TheKindOfABuildSerializationOrNumberError) {
  const auto missing = BuildError::missing_field("f", "d");
  const operation::BuildErrorKind& kind = missing.kind();
  // ASSERT stops the test here on a mismatch; otherwise the std::get below would throw.
  ASSERT_TRUE(std::holds_alternative<BuildError::MissingField>(kind));
  EXPECT_EQ(std::get<BuildError::MissingField>(kind).field, "f");

  const auto unknown = SerializationError::unknown_variant("Shape");
  const operation::SerializationErrorKind& serialization = unknown.kind();
  // Fixes the position as well as the type, because the next line reads the alternative by index.
  ASSERT_EQ(serialization.index(), 0u);
  EXPECT_EQ(std::get<0>(serialization).union_name, "Shape");

  const TryFromNumberError lossy(
      TryFromNumberErrorKind(TryFromNumberError::NegativeToUnsignedLossyConversion{-5}));
  // Counting from zero, this is the sixth alternative; inserting or reordering kinds would break
  // code that switches on the index.
  EXPECT_EQ(lossy.kind().index(), 5u);
  EXPECT_EQ(lossy.to_string(), "cannot convert negative integer -5 into an unsigned integer type");
}

TEST(TryFromNumberErrorTest, DisplayTexts) {
  using E = TryFromNumberError;
  struct Case {
    E error;
    const char* expected;
  };
  // The two integer values do not fit the 53-bit significand of a double: 18446744073709551615 is
  // 2^64 - 1, and 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold.
  // 0.1 and 1e20 show that fixed notation is kept for both small and large values.
  const Case cases[] = {
      {E(TryFromIntError{}), "integer too large"},
      {E(E::U64ToFloatLossyConversion{18446744073709551615u}),
       "cannot convert 18446744073709551615u64 into a floating point type without precision loss"},
      {E(E::I64ToFloatLossyConversion{-9007199254740993}),
       "cannot convert -9007199254740993i64 into a floating point type without precision loss"},
      {E(E::F64ToF32LossyConversion{0.1}), "will not attempt to convert 0.1f64 into a f32"},
      {E(E::F64ToF32LossyConversion{1e20}),
       "will not attempt to convert 100000000000000000000f64 into a f32"},
      {E(E::FloatToIntegerLossyConversion{1.5}),
       "cannot convert floating point number 1.5 into an integer"},
      {E(E::NegativeToUnsignedLossyConversion{-5}),
       "cannot convert negative integer -5 into an unsigned integer type"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.expected);
  // The range error wraps the integer error and so has a source, while the lossy kinds, checked on
  // the next line, end the chain.
  EXPECT_NE(E(TryFromIntError{}).source(), nullptr);
  EXPECT_EQ(E(E::NegativeToUnsignedLossyConversion{-5}).source(), nullptr);
  EXPECT_EQ(debug_render::to_debug(
                static_cast<const ErrorObject&>(E(E::NegativeToUnsignedLossyConversion{-5}))),
            "TryFromNumberError { kind: NegativeToUnsignedLossyConversion(-5) }");
}

}  // namespace
