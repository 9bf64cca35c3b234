#include "tazu_runtime/env_config/parse.hpp"

#include <base_error/result.hpp>
#include <optional>

namespace tazu_runtime::env_config::parse {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Decodes the code point at s[i] (the text is valid UTF-8) and advances i.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  if (i + len > s.size()) len = s.size() - i;  // defensive: never read past the end
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

std::optional<CowStr> lower_ascii(std::string_view name) {
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      std::string out(name);
      for (char& d : out) {
        if (d >= 'A' && d <= 'Z') d = static_cast<char>(d - 'A' + 'a');
      }
      return CowStr::owned(std::move(out));
    }
  }
  return std::nullopt;
}

enum class LineKind { Skip, Header, Continuation, Property };

LineKind classify(std::string_view line) {
  if (trim_blanks(line).empty()) return LineKind::Skip;
  switch (line.front()) {
    case '#':
    case ';':
      return LineKind::Skip;
    case '[':
      return LineKind::Header;
    case ' ':
    case '\t':
      return LineKind::Continuation;
    default:
      return LineKind::Property;
  }
}

}  // namespace

bool is_unicode_whitespace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// ---- sets ----------------------------------------------------------------------------------

const CowStr* RawSection::get(std::string_view name) const {
  if (auto it = index_.find(std::string(name)); it != index_.end())
    return &entries_[it->second].second;
  return nullptr;
}

std::size_t RawSection::put(CowStr name, CowStr value) {
  auto [it, added] = index_.try_emplace(std::string(name.view()), entries_.size());
  if (!added) {
    entries_[it->second].second = std::move(value);
    return it->second;
  }
  entries_.emplace_back(std::move(name), std::move(value));
  return entries_.size() - 1;
}

const RawSection* RawSectionSet::get(std::string_view header) const {
  if (index_.size() == sections_.size()) {
    auto it = index_.find(header);
    if (it != index_.end() && sections_[it->second].first == header)
      return &sections_[it->second].second;
    if (it == index_.end()) return nullptr;
  }
  for (const auto& [h, s] : sections_) {
    if (h == header) return &s;
  }
  return nullptr;
}

RawSection& RawSectionSet::section(std::string_view header) {
  auto it = index_.find(header);
  if (index_.size() != sections_.size() ||
      (it != index_.end() && sections_[it->second].first != header)) {
    index_.clear();
    for (std::size_t i = 0; i < sections_.size(); ++i) index_.try_emplace(sections_[i].first, i);
    it = index_.find(header);
  }
  if (it != index_.end()) return sections_[it->second].second;
  index_.emplace(header, sections_.size());
  sections_.emplace_back(header, RawSection{});
  return sections_.back().second;
}

// ---- errors --------------------------------------------------------------------------------

bool debug_fmt(debug_render::Formatter& f, const Location& l) {
  return f.debug_struct("Location")
      .field("line_number", l.line_number)
      .field("path", std::string_view(l.path))
      .finish();
}

bool EnvConfigParseError::fmt_display(debug_render::Formatter& f) const {
  return f.write("error parsing ") && f.write(location_.path) && f.write(" on line ") &&
         f.write(std::to_string(location_.line_number)) && f.write(":\n  ") && f.write(message_);
}

bool EnvConfigParseError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("EnvConfigParseError")
      .field("location", location_)
      .field("message", std::string_view(message_))
      .finish();
}

EnvConfigParseError into_error(PropertyError error, std::string_view context, Location location) {
  std::string message;
  if (error == PropertyError::MissingEquals) {
    message = "Expected an '=' sign defining a ";
    message += context;
  } else {
    message = context;
    if (!message.empty() && message[0] >= 'a' && message[0] <= 'z')
      message[0] = static_cast<char>(message[0] - 32);
    message += " did not have a name";
  }
  return EnvConfigParseError(std::move(location), std::move(message));
}

// ---- lines ---------------------------------------------------------------------------------

std::string_view prepare_line(std::string_view line, bool comments_need_whitespace) {
  line = trim_blanks(line);
  bool prev_whitespace = false;
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t start = i;
    const char32_t c = next_code_point(line, i);
    if ((c == '#' || c == ';') && (!comments_need_whitespace || prev_whitespace)) {
      return trim_blanks(line.substr(0, start));
    }
    prev_whitespace = is_unicode_whitespace(c);
  }
  return line;
}

base_error::Result<std::pair<CowStr, std::string_view>, PropertyError> parse_property_line(
    std::string_view line) {
  const std::string_view prepared = prepare_line(line, true);
  const std::size_t eq = prepared.find('=');
  if (eq == std::string_view::npos) return std::unexpected(PropertyError::MissingEquals);
  const std::string_view name = trim_blanks(prepared.substr(0, eq));
  const std::string_view value = trim_blanks(prepared.substr(eq + 1));
  if (name.empty()) return std::unexpected(PropertyError::EmptyName);
  auto lowered = lower_ascii(name);
  return std::pair{lowered ? std::move(*lowered) : CowStr::borrowed(name), value};
}

base_error::Result<RawSectionSet, EnvConfigParseError> parse_profile_file(
    const source::File& file) {
  RawSectionSet set;
  const std::string_view text = file.contents;
  const std::string path = file.path.value_or("");

  // The parser state: before the first header, or inside `section` with the index of the
  // last property read there.
  RawSection* section = nullptr;
  constexpr std::size_t kNoProperty = static_cast<std::size_t>(-1);
  std::size_t property = kNoProperty;
  bool expects_sub_properties = false;

  std::size_t line_number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = text.substr(pos);  // a final line without a line feed keeps a trailing CR
      pos = text.size();
    } else {
      line = text.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = end + 1;
    }
    ++line_number;
    auto fail = [&](std::string message) {
      return std::unexpected(EnvConfigParseError(Location{line_number, path}, std::move(message)));
    };

    switch (classify(line)) {
      case LineKind::Skip:
        break;
      case LineKind::Header: {
        const std::string_view prepared = prepare_line(line, false);
        if (!prepared.starts_with('[')) return fail("Profile definition must start with '['");
        if (prepared.size() < 2 || !prepared.ends_with(']'))
          return fail("Profile definition must end with ']'");
        section = &set.section(prepared.substr(1, prepared.size() - 2));
        property = kNoProperty;
        expects_sub_properties = false;
        break;
      }
      case LineKind::Property: {
        if (section == nullptr) return fail("Expected a profile definition");
        auto parsed = parse_property_line(line);
        if (!parsed)
          return std::unexpected(
              into_error(parsed.error(), "property", Location{line_number, path}));
        expects_sub_properties = parsed->second.empty();
        property = section->put(std::move(parsed->first), CowStr::borrowed(parsed->second));
        break;
      }
      case LineKind::Continuation: {
        if (section == nullptr) return fail("Expected a profile definition");
        if (property == kNoProperty)
          return fail("Expected a property definition, found continuation");
        if (expects_sub_properties) {
          auto sub = parse_property_line(line);
          if (!sub)
            return std::unexpected(
                into_error(sub.error(), "sub-property", Location{line_number, path}));
        }
        // Continuation lines keep their comments: "#" and ";" are part of the value here.
        CowStr& value = section->value_at(property);
        std::string joined = std::move(value).into_owned();
        joined.push_back('\n');
        joined.append(trim_blanks(line));
        value = CowStr::owned(std::move(joined));
        break;
      }
    }
  }
  return set;
}

}  // namespace tazu_runtime::env_config::parse
