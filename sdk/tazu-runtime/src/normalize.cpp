#include "tazu_runtime/env_config/normalize.hpp"

#include "log.hpp"

namespace tazu_runtime::env_config::normalize {

namespace {

constexpr const char* kTarget = "tazu_runtime::env_config::normalize";
using file::EnvConfigFileKind;
using tazu_vorlin_types::tracing::Level;

void warn(std::string message, detail::Fields fields = {}) {
  detail::log(Level::Warn, kTarget, std::move(message), std::move(fields));
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Length of the UTF-8 sequence whose first byte is b (the text is valid UTF-8).
std::size_t sequence_length(unsigned char b) {
  return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len && i + k < s.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

// Trims characters with the Unicode White_Space property from both ends.
std::string_view trim_unicode(std::string_view s) {
  while (!s.empty()) {
    const std::size_t len = std::min(sequence_length(static_cast<unsigned char>(s[0])), s.size());
    if (!parse::is_unicode_whitespace(decode_at(s, 0, len))) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    // Step back over continuation bytes to the start of the last character.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!parse::is_unicode_whitespace(decode_at(s, start, s.size() - start))) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::string fill(std::string_view format, std::initializer_list<std::string_view> values) {
  std::string out;
  auto it = values.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}' && it != values.end()) {
      out.append(*it++);
      ++i;
    } else {
      out.push_back(format[i]);
    }
  }
  return out;
}

}  // namespace

bool is_valid_identifier(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == '_' || c == '.' || c == '%' || c == '@' ||
                    c == ':' || c == '+';
    if (!ok) return false;
  }
  return true;
}

SectionPair SectionPair::parse(std::string_view header) {
  header = trim_blanks(header);
  const std::size_t split = header.find_first_of(" \t");
  if (split == std::string_view::npos) return SectionPair{std::nullopt, trim_unicode(header)};
  return SectionPair{trim_unicode(header.substr(0, split)), trim_unicode(header.substr(split + 1))};
}

std::variant<SectionPair, std::string> SectionPair::valid_for(EnvConfigFileKind kind) const {
  if (kind == EnvConfigFileKind::Config) {
    if (!prefix) {
      if (name == "default") return *this;
      return fill(
          "profile [{}] ignored; sections in the TAZU config file (other than [default]) must have "
          "a prefix "
          "i.e. [profile my-profile]",
          {name});
    }
    if (is_valid_identifier(name)) return *this;
    return fill("section [{} {}] ignored; `{}` is not a valid identifier", {*prefix, name, name});
  }
  if (!prefix) {
    if (is_valid_identifier(name)) return *this;
    return fill("profile [{}] ignored because `{}` is not a valid identifier", {name, name});
  }
  if (*prefix == "profile") {
    return fill("profile `{}` ignored because credential profiles must NOT begin with `profile`",
                {name});
  }
  return fill(
      "section [{} {}] ignored; config must be in the TAZU config file rather than the credentials "
      "file",
      {*prefix, name});
}

std::vector<std::pair<std::string_view, std::string_view>> parse_sub_properties(
    std::string_view value) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find('\n', start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view piece = value.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      warn(fill("`{}` ignored because it is not a valid sub-property", {piece}));
      continue;
    }
    out.emplace_back(trim_blanks(piece.substr(0, eq)), trim_blanks(piece.substr(eq + 1)));
  }
  return out;
}

void merge_into_base(section::Section& target, const parse::RawSection& properties) {
  for (const auto& [name, value] : properties.entries()) {
    if (is_valid_identifier(name.view())) {
      target.insert(name.view(),
                    section::Property{std::string(name.view()), std::string(value.view())});
    } else {
      warn(fill("key ignored because `{}` was not a valid identifier", {name.view()}),
           {{"profile", target.name()}, {"key", detail::quoted(name.view())}});
    }
  }
}

void merge_in(section::EnvConfigSections& base, parse::RawSectionSet raw, EnvConfigFileKind kind) {
  std::vector<std::pair<SectionPair, const parse::RawSection*>> valid;
  for (const auto& [header, properties] : raw.sections()) {
    auto checked = SectionPair::parse(header).valid_for(kind);
    if (auto* message = std::get_if<std::string>(&checked)) {
      warn(std::move(*message));
      continue;
    }
    valid.emplace_back(std::get<SectionPair>(checked), &properties);
  }

  bool ignore_plain_default = false;
  for (const auto& [pair, _] : valid) {
    if (pair.prefix == "profile" && pair.name == "default") ignore_plain_default = true;
  }

  for (const auto& [pair, properties] : valid) {
    if (ignore_plain_default && !pair.prefix && pair.name == "default") {
      warn(
          "profile `[default]` ignored because `[profile default]` was found which takes priority");
      continue;
    }
    if (!pair.prefix || *pair.prefix == "profile") {
      auto it =
          base.profiles_mut().try_emplace(std::string(pair.name), std::string(pair.name)).first;
      merge_into_base(it->second, *properties);
    } else if (*pair.prefix == "sso-session") {
      auto it =
          base.sso_sessions_mut().try_emplace(std::string(pair.name), std::string(pair.name)).first;
      merge_into_base(it->second, *properties);
    } else {
      for (const auto& [group, value] : properties->entries()) {
        if (!is_valid_identifier(group.view())) {
          warn(fill("`[{} {}].{}` ignored because `{}` was not a valid identifier",
                    {*pair.prefix, pair.name, group.view(), group.view()}));
          continue;
        }
        for (const auto& [sub_name, sub_value] : parse_sub_properties(value.view())) {
          auto key = property::PropertiesKeyBuilder()
                         .section_key(*pair.prefix)
                         .section_name(pair.name)
                         .property_name(group.view())
                         .sub_property_name(sub_name)
                         .build();
          base.other_sections_mut().insert(std::move(*key), std::string(sub_value));
        }
      }
    }
  }
}

}  // namespace tazu_runtime::env_config::normalize
