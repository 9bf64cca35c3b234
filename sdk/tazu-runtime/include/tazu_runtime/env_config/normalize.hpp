#pragma once

// Decides what each section of a parsed file means and merges it into the sections built
// so far. The config file names profiles "[profile name]" (and allows a plain
// "[default]"); the credentials file names them by their bare name and holds nothing
// else. Whatever is not allowed is dropped with a warning; nothing here fails.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tazu_runtime/env_config/file.hpp"
#include "tazu_runtime/env_config/parse.hpp"
#include "tazu_runtime/env_config/section.hpp"

namespace tazu_runtime::env_config::normalize {

// ASCII letters, digits and "-/_.%@:+"; the empty text is valid.
bool is_valid_identifier(std::string_view text);

struct SectionPair {
  std::optional<std::string_view> prefix;
  std::string_view name;

  // "profile  a" -> ("profile", "a"); "default" -> (none, "default").
  static SectionPair parse(std::string_view header);
  // The pair when such a section may stand in a file of `kind`, else the warning that
  // explains why it is dropped.
  std::variant<SectionPair, std::string> valid_for(file::EnvConfigFileKind kind) const;
};

// (name, value) pairs of a group's sub-property lines; lines without "=" are dropped with a
// warning.
std::vector<std::pair<std::string_view, std::string_view>> parse_sub_properties(
    std::string_view value);

void merge_into_base(section::Section& target, const parse::RawSection& properties);

void merge_in(section::EnvConfigSections& base, parse::RawSectionSet raw,
              file::EnvConfigFileKind kind);

}  // namespace tazu_runtime::env_config::normalize
