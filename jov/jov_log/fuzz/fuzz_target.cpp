// Fuzz target for the log filter's directive reader. The directives come from the
// environment and the settings file, so whatever the text:
// - reading never fails other than by skipping an item, and keeps every item that reads
//   on its own;
// - a directive written back as text reads again with the same target, span, level and
//   field names (field values may lose quotes and the blanks around them);
// - no event passes the filter at a level more verbose than the filter's maximum.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "jov_log/filter.hpp"
#include "jov_log/log.hpp"

namespace {

using jov_log::Directive;
using jov_log::Filter;
using jov_log::Level;
using jov_log::LevelFilter;

bool same_shape(const Directive& a, const Directive& b) {
  if (a.target != b.target || a.span != b.span || a.level != b.level ||
      a.fields.size() != b.fields.size())
    return false;
  for (std::size_t i = 0; i < a.fields.size(); ++i) {
    if (a.fields[i].name != b.fields[i].name ||
        a.fields[i].value.has_value() != b.fields[i].value.has_value()) {
      return false;
    }
  }
  return true;
}

void check_directive(const Directive& d, std::string_view input) {
  const std::string text = d.to_string();
  auto again = Directive::parse(text);
  CHECK(again.has_value(), input);
  CHECK(same_shape(d, *again), input);
  // Values are written unquoted, so each round may strip one more layer of quotes and the
  // blanks inside it; they only ever shrink.
  auto third = Directive::parse(again->to_string());
  CHECK(third && same_shape(*again, *third), input);
  for (std::size_t i = 0; i < third->fields.size(); ++i) {
    if (third->fields[i].value)
      CHECK(third->fields[i].value->size() <= again->fields[i].value->size(), input);
  }
}

void check_filter(std::string_view input) {
  const Filter filter = Filter::parse(input, LevelFilter::Warn);

  // Every item that reads on its own is kept.
  std::vector<Directive> items;
  for (std::string_view rest = input; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    if (auto d = Directive::parse(rest.substr(0, comma))) items.push_back(std::move(*d));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  if (items.empty()) {
    CHECK(filter.directives() == Filter::from_level(LevelFilter::Warn).directives(), input);
  } else {
    CHECK(filter.directives().size() == items.size(), input);
  }
  for (const auto& d : items) check_directive(d, input);

  // Probe the filter with the targets and spans its own directives name.
  std::vector<std::string> targets = {"", "jov_desktop", "jov_util::manifest"};
  std::vector<jov_log::SpanRecord> spans;
  for (const auto& d : filter.directives()) {
    if (d.target) {
      targets.push_back(*d.target);
      targets.push_back(*d.target + "::inner");
    }
    jov_log::SpanRecord span{d.span.value_or("span"), {}};
    for (const auto& f : d.fields)
      span.fields.push_back(jov_log::Field{f.name, f.value.value_or("v")});
    spans.push_back(std::move(span));
  }
  const LevelFilter max = filter.max_level();
  for (const auto& target : targets) {
    for (Level level : {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error}) {
      const bool plain = filter.enabled(level, target);
      const bool in_spans = filter.enabled(level, target, spans);
      if (plain || in_spans) CHECK(jov_log::admits(max, level), input);
    }
  }
  (void)filter.to_string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_filter(input);
  return 0;
}
