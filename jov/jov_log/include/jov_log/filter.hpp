// The level filter: a list of directives, each "level", "target=level" or
// "target[span{field=value}]=level" (every part but the level optional; a target alone means
// trace for that target). An event is kept when the most specific directive that matches it
// admits its level; without any matching directive it is dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jov_log/log.hpp"

namespace jov_log {

struct FieldMatch {
  std::string name;
  std::optional<std::string> value;  // none: the field only has to be present
  bool operator==(const FieldMatch&) const = default;
};

struct Directive {
  std::optional<std::string> target;  // prefix of the event's target; none matches every target
  std::optional<std::string> span;    // name of a span the event must be inside
  std::vector<FieldMatch> fields;     // fields that span must carry
  LevelFilter level = LevelFilter::Trace;
  bool operator==(const Directive&) const = default;

  // One directive as written; none when it does not parse.
  static std::optional<Directive> parse(std::string_view text);
  std::string to_string() const;
};

class Filter {
 public:
  // A comma-separated list; empty and unparsable items are skipped. With no directive left,
  // the filter is `fallback` for every target.
  static Filter parse(std::string_view directives, LevelFilter fallback = LevelFilter::Error);
  static Filter from_level(LevelFilter level);
  explicit Filter(std::vector<Directive> directives);

  bool enabled(Level level, std::string_view target,
               const std::vector<SpanRecord>& spans = {}) const;
  // The most verbose level any event could pass with: trace when a directive looks at field
  // values, else the most verbose directive level (Off for no directive).
  LevelFilter max_level() const;
  const std::vector<Directive>& directives() const { return directives_; }
  std::string to_string() const;

 private:
  // Most specific first: span directives before plain ones, longer targets before shorter.
  std::vector<Directive> directives_;
};

}  // namespace jov_log
