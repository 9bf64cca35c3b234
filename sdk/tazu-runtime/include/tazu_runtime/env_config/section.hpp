#pragma once

// The parsed and merged profile files: profiles by name, the selected profile, sso-session
// sections by name, and the sub-properties of every other prefixed section. Names are
// exact (case-sensitive); property names are ASCII lower case and looked up in any case.

#include <base_error/result.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tazu_runtime/env_config/parse.hpp"
#include "tazu_runtime/env_config/property.hpp"
#include "tazu_runtime/env_config/source.hpp"

namespace tazu_runtime::env_config::section {

using property::Properties;
using property::Property;

// The interface normalisation fills profiles and sso-sessions through.
class Section {
 public:
  virtual ~Section() = default;
  virtual const std::string& name() const = 0;
  virtual const std::map<std::string, Property>& properties() const = 0;
  // The value of the property named `name` in any ASCII letter case.
  virtual std::optional<std::string_view> get(std::string_view name) const = 0;
  virtual bool is_empty() const = 0;
  // Stores under the lower-cased name, replacing an earlier property of that name.
  virtual void insert(std::string_view name, Property value) = 0;
};

struct SectionInner {
  std::string name;
  std::map<std::string, Property> properties;

  std::optional<std::string_view> get(std::string_view name) const;
  void insert(std::string_view name, Property value);
  friend bool operator==(const SectionInner&, const SectionInner&) = default;
};

// Profiles and sso-sessions differ only in type, so one never passes for the other.
template <class Tag>
class NamedSection final : public Section {
 public:
  explicit NamedSection(std::string name) : inner_{std::move(name), {}} {}
  const std::string& name() const override { return inner_.name; }
  const std::map<std::string, Property>& properties() const override { return inner_.properties; }
  std::optional<std::string_view> get(std::string_view name) const override {
    return inner_.get(name);
  }
  bool is_empty() const override { return inner_.properties.empty(); }
  void insert(std::string_view name, Property value) override {
    inner_.insert(name, std::move(value));
  }
  friend bool operator==(const NamedSection& a, const NamedSection& b) {
    return a.inner_ == b.inner_;
  }

 private:
  SectionInner inner_;
};

struct ProfileTag {};
struct SsoSessionTag {};
using Profile = NamedSection<ProfileTag>;
using SsoSession = NamedSection<SsoSessionTag>;

class EnvConfigSections {
 public:
  // No profiles, the selected profile "default", no sso-sessions, no other sections.
  EnvConfigSections() = default;

  // Parses and merges every file of the source in order (later files win property by
  // property); the first file that fails to parse fails the whole set.
  [[nodiscard]] static base_error::Result<EnvConfigSections, parse::EnvConfigParseError> parse(
      const source::ProfileSource& source);

  // The property of the selected profile; none when that profile does not exist (there is
  // no fallback to "default").
  std::optional<std::string_view> get(std::string_view name) const;

  const Profile* get_profile(std::string_view name) const;
  const std::string& selected_profile() const { return selected_profile_; }
  const SsoSession* sso_session(std::string_view name) const;
  const Properties& other_sections() const { return other_sections_; }
  const std::map<std::string, Profile, std::less<>>& profiles() const { return profiles_; }

  // Filled by normalisation.
  std::map<std::string, Profile, std::less<>>& profiles_mut() { return profiles_; }
  std::map<std::string, SsoSession, std::less<>>& sso_sessions_mut() { return sso_sessions_; }
  Properties& other_sections_mut() { return other_sections_; }
  void set_selected_profile(std::string name) { selected_profile_ = std::move(name); }

  friend bool operator==(const EnvConfigSections&, const EnvConfigSections&) = default;

 private:
  std::map<std::string, Profile, std::less<>> profiles_;
  std::string selected_profile_ = "default";
  std::map<std::string, SsoSession, std::less<>> sso_sessions_;
  Properties other_sections_;
};

}  // namespace tazu_runtime::env_config::section
