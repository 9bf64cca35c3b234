#pragma once

// The line syntax of the shared config and credentials files: "[header]" lines open a
// section, "name = value" lines set a property, indented lines continue the last property
// (as sub-property lines "name = value" when its value was empty), and lines starting with
// "#" or ";" are comments. The parser knows nothing of profiles or file kinds; telling
// sections apart and merging files is normalisation's job. The first bad line ends the
// parse with an error naming the file and the line.

#include <base_error/result.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "debug_render/debug_render.hpp"
#include "tazu_runtime/env_config/source.hpp"
#include "tazu_vorlin_types/cow_str.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_runtime::env_config::parse {

using tazu_vorlin_types::CowStr;

// One section's properties in the order they first appeared: names in ASCII lower case and
// unique, values trimmed with continuation lines joined by line feeds. Names and values
// are views into the file text unless lower-casing or a continuation changed them, so the
// set must not outlive the text it was parsed from.
class RawSection {
 public:
  using Entry = std::pair<CowStr, CowStr>;
  const std::vector<Entry>& entries() const { return entries_; }
  // The value of a property, or null.
  const CowStr* get(std::string_view name) const;
  // Sets a property (replacing an earlier value of the name) and gives its index.
  std::size_t put(CowStr name, CowStr value);
  CowStr& value_at(std::size_t index) { return entries_[index].second; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
  // Name -> index into entries_, so that a section with many properties reads in linear time.
  std::unordered_map<std::string, std::size_t> index_;
};

// Section header text -> properties, in the order the headers first appeared. A repeated
// header continues its section.
class RawSectionSet {
 public:
  using Entry = std::pair<std::string_view, RawSection>;
  const std::vector<Entry>& sections() const { return sections_; }
  std::vector<Entry>& sections_mut() { return sections_; }
  const RawSection* get(std::string_view header) const;
  // The section of the header, added empty when absent.
  RawSection& section(std::string_view header);
  std::size_t size() const { return sections_.size(); }

 private:
  std::vector<Entry> sections_;
  // Header -> index into sections_, so that a file of many sections reads in linear time.
  // Rebuilt when it no longer matches (sections_mut may change the list).
  std::unordered_map<std::string_view, std::size_t> index_;
};

struct Location {
  std::size_t line_number = 0;
  std::string path;
  friend bool operator==(const Location&, const Location&) = default;
};
bool debug_fmt(debug_render::Formatter& f, const Location& l);

class EnvConfigParseError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  EnvConfigParseError(Location location, std::string message)
      : location_(std::move(location)), message_(std::move(message)) {}
  const Location& location() const { return location_; }
  const std::string& message() const { return message_; }
  // "error parsing <path> on line <n>:\n  <message>"
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  Location location_;
  std::string message_;
};

enum class PropertyError { MissingEquals, EmptyName };

// Turns a property failure into the parse error; `context` is "property" or "sub-property".
EnvConfigParseError into_error(PropertyError error, std::string_view context, Location location);

// The line without surrounding blanks and tabs and without its comment. With
// `comments_need_whitespace` a "#" or ";" starts a comment only after white space.
std::string_view prepare_line(std::string_view line, bool comments_need_whitespace);

// "name = value" -> (lower-case name, value).
[[nodiscard]] base_error::Result<std::pair<CowStr, std::string_view>, PropertyError>
parse_property_line(std::string_view line);

// Parses one file's text (its path names the file in errors).
[[nodiscard]] base_error::Result<RawSectionSet, EnvConfigParseError> parse_profile_file(
    const source::File& file);

// True for characters with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

}  // namespace tazu_runtime::env_config::parse
