/*
 * Finds the region to use by asking environment variables, the selected profile and the instance
 * metadata service. Each provider answers with a RegionFuture, which is either ready at once or
 * wraps a coroutine that runs when awaited. A chain awaits its providers in order and stops at the
 * first region. Failures to load are turned into "no region", so the next provider gets its turn.
 * The default chain's builder passes one ProviderConfig to all three sources, which must happen
 * before build().
 */
#include "tazu_config/region.hpp"

#include <algorithm>
#include <vector>

#include "log.hpp"
#include "tazu_vorlin_async/future/instrument.hpp"

namespace tazu_config::meta::region {

// Providers are asked one at a time, and those after the first answer are not asked at all. With
// answers none, "r2" and "r3" the result is "r2" after two spans.
boost::asio::awaitable<std::optional<Region>> RegionProviderChain::region_of_chain() const {
  for (const auto& provider : providers_) {
    // The provider's region() runs before the span exists; only the awaited part of its work is
    // recorded inside it.
    auto answer = provider->region();
    tazu_vorlin_types::tracing::Span span(tazu_vorlin_types::tracing::Level::Debug,
                                          "tazu_config::meta::region", "region_provider_chain",
                                          {{"provider", debug_render::to_debug(*provider)}});
    auto work = std::move(answer).await();
    std::optional<Region> region =
        co_await tazu_vorlin_async::future::instrument(std::move(work), std::move(span));
    // Tests whether there is a region, not its text, so a region with an empty name also ends the
    // search.
    if (region) co_return region;
  }
  co_return std::nullopt;
}

bool RegionProviderChain::fmt_debug(debug_render::Formatter& f) const {
  auto list = debug_render::With{[this](debug_render::Formatter& g) {
    auto l = g.debug_list();
    for (const auto& p : providers_) l.entry(*p);
    return l.finish();
  }};
  return f.debug_struct("RegionProviderChain").field("providers", list).finish();
}

}  // namespace tazu_config::meta::region

namespace tazu_config::environment::region {

// Needs no waiting, so the future is ready at once. A variable set to "" counts as an answer and
// hides the one after it.
meta::region::RegionFuture EnvironmentVariableRegionProvider::region() const {
  for (const char* name : {"TAZU_REGION", "TAZU_DEFAULT_REGION"}) {
    if (auto value = env_.get(name))
      return meta::region::RegionFuture::ready(meta::region::Region(std::move(*value)));
  }
  return meta::region::RegionFuture::ready(std::nullopt);
}

bool EnvironmentVariableRegionProvider::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("EnvironmentVariableRegionProvider").field("env", env_).finish();
}

}  // namespace tazu_config::environment::region

namespace tazu_config::profile::region {

// Follows source_profile links until a profile has its own region, which wins over any further
// link. If a names b and only b has region = x, the result is x. A missing profile or a loop gives
// no region.
std::optional<meta::region::Region> resolve_profile_chain_for_region(
    const provider_config::EnvConfigSections& sections) {
  if (sections.profiles().empty()) return std::nullopt;
  std::string name = sections.selected_profile();
  std::vector<std::string> visited;
  while (true) {
    const auto* profile = sections.get_profile(name);
    if (!profile) return std::nullopt;
    // Stops loops across several profiles: with a to b to a, the third round finds "a" in the list
    // and ends. Without this the walk would not terminate.
    if (std::find(visited.begin(), visited.end(), name) != visited.end()) return std::nullopt;
    visited.push_back(name);
    if (auto region = profile->get("region")) return meta::region::Region(std::string(*region));
    auto source = profile->get("source_profile");
    if (!source || *source == name) return std::nullopt;
    name = std::string(*source);
  }
}

// The coroutine starts only when awaited and reads the configuration through this, so the provider
// must outlive the future.
meta::region::RegionFuture ProfileFileRegionProvider::region() const {
  return meta::region::RegionFuture::later(load());
}

boost::asio::awaitable<std::optional<meta::region::Region>> ProfileFileRegionProvider::load()
    const {
  const auto* sections = co_await provider_config_.profile();
  // Null means the profile files failed to load. That ends as "no region", so a chain goes on to
  // its next provider.
  if (!sections) co_return std::nullopt;
  co_return resolve_profile_chain_for_region(*sections);
}

bool ProfileFileRegionProvider::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("ProfileFileRegionProvider")
      .field("provider_config", provider_config_)
      .finish();
}

}  // namespace tazu_config::profile::region

namespace tazu_config::imds::region {

namespace {
constexpr const char* kImdsTarget = "tazu_config::imds::region";
}  // namespace

// The span is opened when region() is called and then travels with the coroutine, so the events of
// load() fall inside it.
meta::region::RegionFuture ImdsRegionProvider::region() const {
  tazu_vorlin_types::tracing::Span span(tazu_vorlin_types::tracing::Level::Debug, kImdsTarget,
                                        "imds_load_region");
  return meta::region::RegionFuture::later(
      tazu_vorlin_async::future::instrument(load(), std::move(span)));
}

// Accepts "true" in any mix of ASCII case and nothing else: "TRUE" disables, while "1" and " true"
// do not. The length check comes first because std::equal would otherwise read past the literal
// for a longer value.
bool ImdsRegionProvider::imds_disabled() const {
  auto disabled = env_.get("TAZU_BRAMM_METADATA_DISABLED");
  return disabled && disabled->size() == 4 &&
         std::equal(disabled->begin(), disabled->end(), "true", [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

boost::asio::awaitable<std::optional<meta::region::Region>> ImdsRegionProvider::load() const {
  if (imds_disabled()) {
    detail::log(detail::Level::Debug, kImdsTarget,
                "not using IMDS to load region, IMDS is disabled");
    co_return std::nullopt;
  }
  // The copy lives in the coroutine frame, so the client stays alive while the request is pending.
  auto client = client_;
  auto asking = client.get("/latest/meta-data/placement/region");
  auto answered = co_await std::move(asking);
  if (!answered) {
    detail::warn(kImdsTarget, "failed to load region from IMDS",
                 {{"err", detail::error_context(answered.error())}});
    co_return std::nullopt;
  }
  // Logged before the text is moved out in the return below. The answer is not trimmed, so a
  // trailing newline becomes part of the region.
  detail::log(detail::Level::Debug, kImdsTarget, "loaded region from IMDS",
              {{"region", answered->as_str()}});
  co_return meta::region::Region(std::move(*answered).into_string());
}

bool ImdsRegionProvider::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("ImdsRegionProvider")
      .field("client", debug_render::Verbatim{"IMDS client truncated for readability"})
      .field("env", env_)
      .finish();
}

// A client set by hand wins over one built from the configuration, but the configuration still
// supplies the environment for the disabling switch.
ImdsRegionProvider Builder::build() && {
  const provider_config::ProviderConfig conf =
      std::move(provider_config_).value_or(provider_config::ProviderConfig());
  client::Client c = client_ ? std::move(*client_) : client::Builder().configure(conf).build();
  return ImdsRegionProvider(std::move(c), conf.env());
}

}  // namespace tazu_config::imds::region

namespace tazu_config::default_provider::region {

bool DefaultRegionChain::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_tuple("DefaultRegionChain").field(chain_).finish();
}

Builder Builder::configure(const provider_config::ProviderConfig& conf) && {
  env_provider_ = environment::region::EnvironmentVariableRegionProvider(conf.env());
  profile_file_builder_ = std::move(profile_file_builder_).configure(conf);
  imds_builder_ = std::move(imds_builder_).configure(conf);
  return std::move(*this);
}

// The order here is the precedence: environment, then profile, then metadata, which comes last and
// is the one that needs a request. The members are moved out, so the builder is spent afterwards.
DefaultRegionChain Builder::build() && {
  return DefaultRegionChain(meta::region::RegionProviderChain::first_try(std::move(env_provider_))
                                .or_else(std::move(profile_file_builder_).build())
                                .or_else(std::move(imds_builder_).build()));
}

}  // namespace tazu_config::default_provider::region
