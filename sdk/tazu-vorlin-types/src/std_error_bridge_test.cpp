/*
 * Checks that an error wrapped in either direction keeps its display text, debug text and sources,
 * and that wrapping it twice leads back to the same chain. The expected texts come from the
 * unwrapped error where possible, so the tests compare both sides of the bridge.
 */
#include "tazu_vorlin_types/error/std_error_bridge.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace tazu_vorlin_types::error {
namespace {

TEST(StdErrorBridge, AnSdkErrorKeepsItsTextsAndSourcesInTheProduct) {
  BoxError sdk =
      std::make_unique<MessageError>("dispatch failure", box_message("io error: connection reset"));
  // The expected texts are taken before the move below, which leaves sdk null.
  const std::string sdk_chain = display_text(*sdk) + ": " + display_text(*sdk->source());
  const std::string sdk_debug = debug_render::to_debug(*sdk);

  const SdkError product(std::move(sdk));
  EXPECT_EQ(base_error::error_chain(product), sdk_chain);
  EXPECT_EQ(product.display(), "dispatch failure");
  EXPECT_EQ(product.debug(), sdk_debug);
  ASSERT_NE(product.source(), nullptr);
  EXPECT_EQ(product.source()->debug(), "\"io error: connection reset\"");
  EXPECT_EQ(product.source()->source(), nullptr);
  EXPECT_EQ(product.sdk_error().to_string(), "dispatch failure");
}

TEST(StdErrorBridge, AProductErrorKeepsItsTextsAndSourcesInTheSdk) {
  auto cause = std::make_shared<base_error::IoError>(base_error::IoError::from_errno(ECONNREFUSED));
  auto outer = std::make_shared<base_error::IoError>(base_error::IoError::custom(
      base_error::IoErrorKind::Other, "cannot reach the desktop", cause));
  // The shared pointer is copied, so outer stays usable for the comparisons.
  const BoxError sdk = box_std_error(outer);
  EXPECT_EQ(display_text(*sdk), "cannot reach the desktop");
  EXPECT_EQ(debug_render::to_debug(*sdk), outer->debug());
  ASSERT_NE(sdk->source(), nullptr);
  EXPECT_EQ(sdk->source()->to_string(), "Connection refused (os error 111)");
  // The context text is the chain joined by ": ", followed by the debug text of the outermost
  // error in parentheses.
  EXPECT_EQ(DisplayErrorContext(*sdk).to_string(),
            "cannot reach the desktop: Connection refused (os error 111) (" + outer->debug() + ")");

  // And back: the same chain as the product wrote it.
  const SdkError round_trip(box_std_error(outer));
  // Each error now sits inside two wrappers, and neither may add text or an extra level.
  EXPECT_EQ(base_error::error_chain(round_trip), base_error::error_chain(*outer));
}

}  // namespace
}  // namespace tazu_vorlin_types::error
