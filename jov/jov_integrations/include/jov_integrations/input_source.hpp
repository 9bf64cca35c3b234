// Input sources on Linux, in place of the macOS text-input-source service: a registry kept
// as JSON ("input_sources.json" in the data folder) of the input-method bundles registered
// with the product, each with its identifier and whether it is enabled and selected.
//
// Statuses follow the platform's convention: 0 for success, -50 (paramErr) for a bundle that
// cannot be read or a source that is no longer registered, -36 (ioErr) when the registry
// cannot be written.
#pragma once

#include <base_error/result.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "jov_integrations/input_method_error.hpp"

namespace jov_integrations::input_method {

using OSStatus = int32_t;
inline constexpr OSStatus kParamErr = -50;
inline constexpr OSStatus kIoErr = -36;

// One registered input source. Values are moved, never copied.
class TISInputSource {
 public:
  explicit TISInputSource(std::string source_id) : source_id_(std::move(source_id)) {}
  TISInputSource(TISInputSource&&) = default;
  TISInputSource& operator=(TISInputSource&&) = default;
  TISInputSource(const TISInputSource&) = delete;
  TISInputSource& operator=(const TISInputSource&) = delete;

  [[nodiscard]] std::optional<std::string> bundle_id() const;
  [[nodiscard]] base_error::Result<void, InputMethodError> enable() const;
  [[nodiscard]] base_error::Result<void, InputMethodError> disable() const;
  [[nodiscard]] base_error::Result<void, InputMethodError> deselect() const;

 private:
  std::string source_id_;
};

// Registers the input-method bundle at `bundle` (a link to it counts as the bundle).
OSStatus register_input_source(const std::filesystem::path& bundle);

// The first registered source of the bundle identifier: CouldNotListInputSources when the
// registry cannot be read, NoInputSourcesForBundleIdentifier when there is none.
[[nodiscard]] base_error::Result<TISInputSource, InputMethodError> input_source_for_bundle_id(
    const std::string& bundle_id);

// What the registry holds about a bundle identifier, for status checks and tests.
struct InputSourceRecord {
  std::string source_id;
  std::string bundle_id;
  std::string path;
  bool enabled = false;
  bool selected = false;
};
std::vector<InputSourceRecord> registered_input_sources();
// Marks the source selected (the user picked it); false when it is not registered.
bool select_input_source(const std::string& bundle_id);

}  // namespace jov_integrations::input_method
