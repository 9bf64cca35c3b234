/*
 * Builds the merged profile settings from a list of files and answers lookups on them. Parsing
 * goes file by file: the text is parsed, then merged into the result, so a later file's value
 * replaces an earlier one. Property names are lowered on both insert and lookup, while profile and
 * session names are matched as written.
 */
#include "tazu_runtime/env_config/section.hpp"

#include <base_error/result.hpp>

#include "tazu_runtime/env_config/normalize.hpp"

namespace tazu_runtime::env_config::section {

namespace {
// Changes A to Z alone and leaves other bytes as they are, whatever the locale.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}
}  // namespace

std::optional<std::string_view> SectionInner::get(std::string_view name) const {
  auto it = properties.find(lower_ascii(name));
  if (it == properties.end()) return std::nullopt;
  return std::string_view(it->second.value);
}

void SectionInner::insert(std::string_view name, Property value) {
  properties.insert_or_assign(lower_ascii(name), std::move(value));
}

base_error::Result<EnvConfigSections, parse::EnvConfigParseError> EnvConfigSections::parse(
    const source::ProfileSource& source) {
  EnvConfigSections out;
  out.selected_profile_ = source.profile;
  for (const auto& file : source.files) {
    auto raw = parse::parse_profile_file(file);
    // The first failing file ends the parse, and what was merged before it is dropped.
    if (!raw) return std::unexpected(std::move(raw.error()));
    normalize::merge_in(out, std::move(*raw), file.kind);
  }
  return out;
}

std::optional<std::string_view> EnvConfigSections::get(std::string_view name) const {
  const Profile* profile = get_profile(selected_profile_);
  if (profile == nullptr) return std::nullopt;
  return profile->get(name);
}

const Profile* EnvConfigSections::get_profile(std::string_view name) const {
  auto it = profiles_.find(name);
  return it == profiles_.end() ? nullptr : &it->second;
}

const SsoSession* EnvConfigSections::sso_session(std::string_view name) const {
  auto it = sso_sessions_.find(name);
  return it == sso_sessions_.end() ? nullptr : &it->second;
}

}  // namespace tazu_runtime::env_config::section
