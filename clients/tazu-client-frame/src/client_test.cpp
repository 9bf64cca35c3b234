// The client frame's retry-mode feature tracker: what it appends for the call's retry
// configuration, read back the way the user-agent interceptor reads features.

#include "tazu_client_frame/client.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "runtime_seams.hpp"
#include "tazu_client_frame/json10.hpp"
#include "tazu_client_frame/operation.hpp"
#include "tazu_vorlin_runtime/client/sdk_feature.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "tazu_vorlin_types/retry.hpp"

namespace tazu_client_frame {
namespace {

using tazu_vorlin_runtime::client::sdk_feature::VorlinSdkFeature;
using tazu_vorlin_types::config_bag::ConfigBag;
using tazu_vorlin_types::config_bag::Layer;
using tazu_vorlin_types::retry::RetryConfig;
using tazu_vorlin_types::retry::RetryMode;

Layer retry_layer(const char* name, RetryMode mode) {
  RetryConfig retry = RetryConfig::standard();
  retry.mode = mode;
  Layer layer(name);
  layer.store_put(retry);
  return layer;
}

TEST(RetryModeFeatureTrackerTest, AppendsTheModeOfTheNewestRetryConfiguration) {
  const RetryModeFeatureTrackerInterceptor tracker;
  EXPECT_EQ(tracker.name(), "RetryModeFeatureTrackerInterceptor");
  tazu_vorlin_runtime_api::client::interceptors::context::InterceptorContext ctx(
      tazu_vorlin_runtime_api::client::interceptors::context::Input::make(0));
  const auto components =
      tazu_vorlin_runtime_testing::bare_operation_components(std::nullopt, std::nullopt);
  ASSERT_TRUE(components);

  struct Case {
    const char* what;
    std::function<void(ConfigBag&)> layers;  // the call's layers, oldest first
    std::vector<VorlinSdkFeature>
        features;  // as the user-agent interceptor reads them, newest first
    bool appends;
  };
  const Case cases[] = {
      {"standard",
       [](ConfigBag& bag) { bag.push_layer(retry_layer("client", RetryMode::Standard)); },
       {VorlinSdkFeature::RetryModeStandard},
       true},
      {"adaptive",
       [](ConfigBag& bag) { bag.push_layer(retry_layer("client", RetryMode::Adaptive)); },
       {VorlinSdkFeature::RetryModeAdaptive},
       true},
      {"no retry configuration", [](ConfigBag&) {}, {}, false},
      {"the newest layer wins",
       [](ConfigBag& bag) {
         bag.push_layer(retry_layer("client", RetryMode::Standard));
         bag.push_layer(retry_layer("operation", RetryMode::Adaptive));
       },
       {VorlinSdkFeature::RetryModeAdaptive},
       true},
      {"unset in a newer layer counts as none",
       [](ConfigBag& bag) {
         bag.push_layer(retry_layer("client", RetryMode::Standard));
         Layer unset("operation");
         unset.unset<RetryConfig>();
         bag.push_layer(std::move(unset));
       },
       {},
       false},
      {"features of older layers stay behind the new one",
       [](ConfigBag& bag) {
         Layer older("client");
         older.store_put(RetryConfig::standard());
         older.store_append(VorlinSdkFeature::Paginator);
         bag.push_layer(std::move(older));
       },
       {VorlinSdkFeature::RetryModeStandard, VorlinSdkFeature::Paginator},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigBag bag;
    c.layers(bag);
    const std::size_t frozen = bag.frozen_layers().size();
    ASSERT_TRUE(tracker.read_before_serialization(
        tazu_vorlin_runtime_api::client::interceptors::BeforeSerializationInterceptorContextRef(
            ctx),
        *components, bag));
    std::vector<VorlinSdkFeature> read;
    for (const VorlinSdkFeature* f : bag.load<VorlinSdkFeature>().collect()) read.push_back(*f);
    EXPECT_EQ(read, c.features);
    // Written to the call's own head layer only.
    EXPECT_EQ(bag.frozen_layers().size(), frozen);
    EXPECT_EQ(bag.head().size(), c.appends ? 1u : 0u);
  }
}

}  // namespace
}  // namespace tazu_client_frame

namespace tazu_client_frame {
namespace {

struct WantedOutput {
  int n = 0;
  friend bool debug_fmt(debug_render::Formatter& f, const WantedOutput& o) {
    return f.debug_struct("WantedOutput").field("n", o.n).finish();
  }
};

struct OtherValue {
  std::string text;
  friend bool debug_fmt(debug_render::Formatter& f, const OtherValue& o) {
    return f.debug_struct("OtherValue").field("text", o.text).finish();
  }
};

// An output or error box of another type than the operation's stops with the operation's
// text and the rendering of what the box held.
TEST(OperationBoxesDeathTest, AMismatchedBoxStopsWithItsTextAndWhatItHeld) {
  using tazu_vorlin_types::type_erasure::TypeErasedBox;
  auto found = TypeErasedBox::make(OtherValue{"surprise"});
  EXPECT_EQ(
      detail::take_typed<WantedOutput>(TypeErasedBox::make(WantedOutput{7}), "correct output type")
          .n,
      7);
  EXPECT_DEATH(
      (void)detail::take_typed<WantedOutput>(std::move(found), "correct output type"),
      R"(fatal: correct output type: TypeErasedBox\[!Clone\]:OtherValue \{ text: "surprise" \})");
  EXPECT_DEATH((void)detail::take_typed<WantedOutput>(
                   tazu_vorlin_types::type_erasure::TypeErasedError::make(
                       tazu_vorlin_types::error::MessageError("unmodelled")),
                   "correct error type"),
               "fatal: correct error type: .*unmodelled");
}

struct TokenInput {
  std::optional<std::string> client_token;
  friend bool debug_fmt(debug_render::Formatter& f, const TokenInput& i) {
    return f.debug_struct("TokenInput").field("client_token", i.client_token).finish();
  }
};

// The client-token setter fills the token of its own input alone; an input of another type
// stops with "correct type" and what the box held.
TEST(OperationBoxesDeathTest, TheClientTokenSetterStopsOnAnInputOfAnotherType) {
  using tazu_vorlin_runtime_api::client::interceptors::context::Input;
  const auto set = json10::fill_client_token<TokenInput>();
  const auto provider = json10::IdempotencyTokenProvider::fixed("token-1");
  Input own = Input::make(TokenInput{});
  set(provider, own);
  ASSERT_NE(own.view_as_mut<TokenInput>(), nullptr);
  EXPECT_EQ(own.view_as_mut<TokenInput>()->client_token, std::optional<std::string>("token-1"));
  Input other = Input::make(OtherValue{"surprise"});
  EXPECT_DEATH(
      set(provider, other),
      R"(fatal: correct type: Input\(TypeErasedBox\[!Clone\]:OtherValue \{ text: "surprise" \}\))");
}

// The metrics plugin of a client is always built from a complete builder; one that still
// fails is a broken promise of the frame, and the process stops with the builder's text.
TEST(ClientFrameDeathTest, AMetricsBuilderThatFailsStopsWithTheRequiredFieldsText) {
  using tazu_vorlin_runtime::client::metrics::MetricsRuntimePluginBuilder;
  const SharedRuntimePlugin built = seams::metrics_runtime_plugin(
      MetricsRuntimePluginBuilder()
          .with_scope("tazu-sdk-frame")
          .with_time_source(tazu_vorlin_async::time::SharedTimeSource::make(
              tazu_vorlin_async::time::SystemTimeSource{})));
  EXPECT_EQ(built->order(), Order::Overrides);
  EXPECT_DEATH((void)seams::metrics_runtime_plugin(MetricsRuntimePluginBuilder()),
               "fatal: All required fields have been set");
}

}  // namespace
}  // namespace tazu_client_frame
