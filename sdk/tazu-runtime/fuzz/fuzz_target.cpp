// Fuzz target for the shared config and credentials file parser. Profile files are written
// by hand and by other tools, so whatever the text:
// - parsing ends with a set or with an error whose line exists and whose message is one of
//   the parser's own;
// - every property name is non-empty, ASCII lower case, trimmed and free of "=", and every
//   value line is trimmed;
// - writing the set back out as a file and parsing that gives the same set;
// - merging the set as a config file and as a credentials file keeps only valid
//   identifiers as profile and property names, and every kept property is found again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "platform_utf8/utf8.hpp"
#include "tazu_runtime/env_config/normalize.hpp"
#include "tazu_runtime/env_config/parse.hpp"
#include "tazu_runtime/env_config/section.hpp"

namespace {

namespace ec = tazu_runtime::env_config;
using ec::file::EnvConfigFileKind;
using ec::parse::RawSectionSet;

constexpr std::string_view kMessages[] = {
    "Expected a profile definition",
    "Profile definition must start with '['",
    "Profile definition must end with ']'",
    "Expected a property definition, found continuation",
    "Expected an '=' sign defining a property",
    "Property did not have a name",
    "Expected an '=' sign defining a sub-property",
    "Sub-property did not have a name",
};

bool trimmed(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return s.empty() || (!blank(s.front()) && !blank(s.back()));
}

std::size_t line_count(std::string_view text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

// The set written back as a file; false when it cannot be written so that it reads the
// same (a carriage return that ended the file's last line would end a line of its own).
bool write_back(const RawSectionSet& set, std::string& out) {
  auto line = [&](std::string_view text) {
    if (text.ends_with('\r')) return false;
    out.append(text);
    out.push_back('\n');
    return true;
  };
  for (const auto& [header, section] : set.sections()) {
    if (!line("[" + std::string(header) + "]")) return false;
    for (const auto& [name, value] : section.entries()) {
      const std::string_view v = value.view();
      const std::size_t first_end = v.find('\n');
      // No blanks around "=": a value starting with "#" must not read as a comment.
      if (!line(std::string(name.view()) + "=" + std::string(v.substr(0, first_end)))) return false;
      std::size_t pos = first_end;
      while (pos != std::string_view::npos) {
        const std::size_t next = v.find('\n', pos + 1);
        if (!line(" " + std::string(v.substr(
                            pos + 1, next == std::string_view::npos ? next : next - pos - 1)))) {
          return false;
        }
        pos = next;
      }
    }
  }
  return true;
}

bool same(const RawSectionSet& a, const RawSectionSet& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto& [ha, sa] = a.sections()[i];
    const auto& [hb, sb] = b.sections()[i];
    if (ha != hb || sa.entries().size() != sb.entries().size()) return false;
    for (std::size_t k = 0; k < sa.entries().size(); ++k) {
      if (sa.entries()[k].first.view() != sb.entries()[k].first.view()) return false;
      if (sa.entries()[k].second.view() != sb.entries()[k].second.view()) return false;
    }
  }
  return true;
}

void check_merge(const ec::source::File& file, std::string_view input) {
  for (EnvConfigFileKind kind : {EnvConfigFileKind::Config, EnvConfigFileKind::Credentials}) {
    auto raw = ec::parse::parse_profile_file(file);
    if (!raw) return;
    ec::section::EnvConfigSections sections;
    ec::normalize::merge_in(sections, std::move(*raw), kind);
    for (const auto& [name, profile] : sections.profiles()) {
      CHECK(ec::normalize::is_valid_identifier(name) ||
                (kind == EnvConfigFileKind::Config && name == "default"),
            input);
      for (const auto& [key, property] : profile.properties()) {
        CHECK(ec::normalize::is_valid_identifier(key), input);
        for (char c : key) CHECK(!(c >= 'A' && c <= 'Z'), input);
        auto found = profile.get(property.key);
        CHECK(found && *found == property.value, input);
      }
    }
    if (kind == EnvConfigFileKind::Credentials) {
      CHECK(sections.other_sections().empty(), input);
    }
    for (const auto& [key, value] : sections.other_sections().inner()) {
      CHECK(key.sub_property_name.has_value(), input);
      CHECK(ec::normalize::is_valid_identifier(key.property_name), input);
      CHECK(value.find('\n') == std::string::npos, input);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const ec::source::File file{EnvConfigFileKind::Config, "/fuzz/config",
                              platform_utf8::lossy(input)};

  auto parsed = ec::parse::parse_profile_file(file);
  if (!parsed) {
    const auto& e = parsed.error();
    CHECK(e.location().line_number >= 1 && e.location().line_number <= line_count(file.contents),
          input);
    CHECK(e.location().path == "/fuzz/config", input);
    bool known = false;
    for (auto m : kMessages) known = known || e.message() == m;
    CHECK(known, input);
    CHECK(e.to_string().starts_with("error parsing /fuzz/config on line "), input);
    return 0;
  }

  for (const auto& [header, section] : parsed->sections()) {
    CHECK(header.find('\n') == std::string_view::npos, input);
    for (const auto& [name, value] : section.entries()) {
      const std::string_view n = name.view();
      CHECK(!n.empty() && trimmed(n) && n.find('=') == std::string_view::npos, input);
      for (char c : n) CHECK(!(c >= 'A' && c <= 'Z'), input);
      std::string_view v = value.view();
      std::size_t start = 0;
      while (start <= v.size()) {
        std::size_t end = v.find('\n', start);
        if (end == std::string_view::npos) end = v.size();
        CHECK(trimmed(v.substr(start, end - start)), input);
        start = end + 1;
      }
    }
  }

  std::string again;
  if (write_back(*parsed, again)) {
    const ec::source::File copy{EnvConfigFileKind::Config, "/fuzz/again", again};
    auto reparsed = ec::parse::parse_profile_file(copy);
    CHECK(reparsed.has_value(), input);
    CHECK(same(*parsed, *reparsed), input);
  }

  check_merge(file, input);
  return 0;
}
