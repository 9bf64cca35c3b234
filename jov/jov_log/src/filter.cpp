/*
 * Turns a comma-separated directive list into an ordered rule set and answers from it whether an
 * event may pass. `Filter::parse` cuts the list, `Directive::parse` reads each item, and the
 * constructor sorts the results from most to least specific. `enabled` relies on that order,
 * because the first directive that matches the target and the open spans decides alone.
 * `max_level` gives an upper bound over the directives, so a caller can reject an event without
 * walking them. Items that don't parse are skipped without an error.
 */
#include "jov_log/filter.hpp"

#include <algorithm>

namespace jov_log {

namespace {

// Spaces, "=" and brackets are outside this set, which is how "jov util=debug" comes to be
// rejected.
bool is_target_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '-' || c == '.' || c == '/';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "name" or "name{a=1,b}" inside the brackets.
bool parse_span_part(std::string_view text, Directive& directive) {
  // Without a brace `find` gives npos, and `substr(0, npos)` then takes the whole text as the
  // name. A false return may leave `directive` half filled, so the caller has to discard it.
  size_t brace = text.find('{');
  std::string_view name = text.substr(0, brace);
  for (char c : name) {
    if (!is_target_char(c)) return false;
  }
  // An empty name leaves `span` unset: "{peer=7}" matches on the field in a span of whatever name.
  if (!name.empty()) directive.span = std::string(name);
  if (brace == std::string_view::npos) return !name.empty();
  if (!text.ends_with('}')) return false;
  // The text ends in "}" here, so the length cannot wrap below zero. For "conn{peer=7}" the size
  // is 12 and the brace is at 4, giving 6 characters from position 5: "peer=7".
  std::string_view body = text.substr(brace + 1, text.size() - brace - 2);
  while (!body.empty()) {
    size_t comma = body.find(',');
    std::string_view item = trim(body.substr(0, comma));
    body = comma == std::string_view::npos ? std::string_view() : body.substr(comma + 1);
    // Empty items are tolerated, so "conn{}" is accepted and sets the name without fields.
    if (item.empty()) continue;
    FieldMatch match;
    size_t eq = item.find('=');
    match.name = std::string(trim(item.substr(0, eq)));
    if (match.name.empty()) return false;
    // Without "=" the value stays unset, and the field then matches by its presence, whatever it
    // holds.
    if (eq != std::string_view::npos) {
      std::string_view value = trim(item.substr(eq + 1));
      // The size check keeps a lone quote character from counting as both the opening and the
      // closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      match.value = std::string(value);
    }
    directive.fields.push_back(std::move(match));
  }
  return true;
}

// One single span has to satisfy the name and all the fields; conditions met partly by one span
// and partly by another don't count. With no fields to check, `all_of` is true and the name
// suffices.
bool span_matches(const Directive& d, const std::vector<SpanRecord>& spans) {
  if (!d.span && d.fields.empty()) return true;
  for (const auto& span : spans) {
    if (d.span && span.name != *d.span) continue;
    bool all = std::all_of(d.fields.begin(), d.fields.end(), [&](const FieldMatch& m) {
      return std::any_of(span.fields.begin(), span.fields.end(), [&](const Field& f) {
        if (f.name != m.name) return false;
        if (!m.value) return true;
        // Text fields may be recorded quoted; match either form.
        return f.value == *m.value || f.value == "\"" + *m.value + "\"";
      });
    });
    if (all) return true;
  }
  return false;
}

}  // namespace

// Reads one directive of the form "target[span{field=value}]=level", in which parts may be absent.
// Returns nullopt for text that doesn't fit, which `Filter::parse` takes as a reason to skip the
// item.
std::optional<Directive> Directive::parse(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  Directive directive;

  // A level alone applies to every target.
  if (auto level = parse_level_filter(text)) {
    // Level words and digits are tried first, so a target spelled like one of them, such as
    // "info", cannot be selected by its bare name.
    directive.level = *level;
    return directive;
  }

  std::string_view selector = text;
  size_t eq = std::string_view::npos;
  // The "=" that separates the level lies after any span part.
  size_t close = text.rfind(']');
  // In "[conn{peer=7}]=debug" the "=" at 10 belongs to the field. Searching from the "]" at 13
  // finds the one at 14 instead.
  eq = text.find('=', close == std::string_view::npos ? 0 : close);
  if (eq != std::string_view::npos) {
    auto level = parse_level_filter(trim(text.substr(eq + 1)));
    // An unknown or empty level rejects the whole directive instead of falling back to some level.
    if (!level) return std::nullopt;
    directive.level = *level;
    // Without an "=" this is not reached: the selector stays the whole text and the level keeps
    // the default that `Directive` gives it.
    selector = trim(text.substr(0, eq));
  }

  size_t open = selector.find('[');
  std::string_view target = selector.substr(0, open);
  if (open != std::string_view::npos) {
    if (!selector.ends_with(']')) return std::nullopt;
    // The selector is known to end in "]", so "jov_ipc[conn]" (size 13, bracket at 7) yields the 4
    // characters "conn". Empty brackets add no condition.
    std::string_view span = selector.substr(open + 1, selector.size() - open - 2);
    if (!span.empty() && !parse_span_part(span, directive)) return std::nullopt;
  }
  for (char c : target) {
    if (!is_target_char(c)) return std::nullopt;
  }
  if (!target.empty()) directive.target = std::string(target);
  // A directive that selects nothing, such as "=debug", is refused here; otherwise it would act as
  // a level for every target.
  if (!directive.target && !directive.span && directive.fields.empty()) return std::nullopt;
  return directive;
}

// Writes the form that `parse` reads. Quotes that `parse` stripped from a field value are not
// restored.
std::string Directive::to_string() const {
  std::string text = target.value_or("");
  if (span || !fields.empty()) {
    text += '[';
    if (span) text += *span;
    if (!fields.empty()) {
      text += "{";
      for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) text += ",";
        text += fields[i].name;
        if (fields[i].value) {
          text += '=';
          text += *fields[i].value;
        }
      }
      text += "}";
    }
    text += "]";
  }
  // No target and no span condition means the directive is a bare level, so no "=" is written.
  if (text.empty()) return std::string(level_filter_name(level));
  text += '=';
  text += level_filter_name(level);
  return text;
}

// Span or field conditions rank first, then the longer target, then the larger number of fields.
// The sort is stable, so of two directives that rank equal the one written earlier stays ahead and
// is tried first.
Filter::Filter(std::vector<Directive> directives) : directives_(std::move(directives)) {
  std::stable_sort(directives_.begin(), directives_.end(),
                   [](const Directive& a, const Directive& b) {
                     bool a_span = a.span || !a.fields.empty();
                     bool b_span = b.span || !b.fields.empty();
                     if (a_span != b_span) return a_span;
                     // A directive without a target counts as length 0, which puts a bare level
                     // behind those with a target among directives of the same span class.
                     size_t a_len = a.target ? a.target->size() : 0;
                     size_t b_len = b.target ? b.target->size() : 0;
                     if (a_len != b_len) return a_len > b_len;
                     return a.fields.size() > b.fields.size();
                   });
}

// `fallback` applies when no item parses, which covers empty text as well as "nonsense=level,".
// One valid item is enough to keep it out, and targets which that item doesn't match are then
// dropped.
Filter Filter::parse(std::string_view text, LevelFilter fallback) {
  std::vector<Directive> directives;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (auto directive = Directive::parse(item)) directives.push_back(std::move(*directive));
  }
  if (directives.empty()) return from_level(fallback);
  return Filter(std::move(directives));
}

Filter Filter::from_level(LevelFilter level) {
  Directive directive;
  directive.level = level;
  return Filter({directive});
}

// The first match is final even when it refuses. With "jov_util=trace,jov_util::manifest=error"
// the longer target sorts first, so an Info event from "jov_util::manifest" is refused and the
// trace directive isn't consulted.
bool Filter::enabled(Level level, std::string_view target,
                     const std::vector<SpanRecord>& spans) const {
  for (const auto& d : directives_) {
    // This is a plain text prefix, not a path match: "jov_util" also covers a target named
    // "jov_utility".
    if (d.target && !target.starts_with(*d.target)) continue;
    if (!span_matches(d, spans)) continue;
    return admits(d.level, level);
  }
  return false;
}

// The result must not be less verbose than what `enabled` can admit, because `outputs_enabled`
// drops events on it before looking at the directives.
LevelFilter Filter::max_level() const {
  LevelFilter most = LevelFilter::Off;
  for (const auto& d : directives_) {
    for (const auto& f : d.fields) {
      // A condition on a field value raises the bound to Trace whatever the directive's own level
      // is.
      if (f.value) return LevelFilter::Trace;
    }
    // Smaller numbers are more verbose, so the minimum is kept. "warn,jov_util=debug" gives Debug.
    if (static_cast<int>(d.level) < static_cast<int>(most)) most = d.level;
  }
  return most;
}

// Directives come out in sorted order, not as typed: "warn,jov_util=debug" reads back as
// "jov_util=debug,warn".
std::string Filter::to_string() const {
  std::string text;
  for (const auto& d : directives_) {
    if (!text.empty()) text += ",";
    text += d.to_string();
  }
  return text;
}

}  // namespace jov_log
