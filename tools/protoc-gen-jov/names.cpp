/*
 * Derives C++ names, namespaces and rendering labels from schema names. Type, choice and
 * snake-case names are cut by split_words, at capitals as well as underscores, while variant and
 * enum value labels are cut at underscores alone. The namespace functions climb from a nested type
 * through its enclosing messages to the file's package, and the qualified overloads append the
 * type's own name. A declaration and the references to it must use the same functions, or the
 * generated code would refer to types that do not exist.
 */
#include "names.hpp"

#include <cctype>
#include <set>

namespace protoc_gen_jov {

// Plain ASCII ranges, so where a word is cut does not depend on the locale.
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
// std::toupper is undefined for a negative char, hence the cast through unsigned char; to_lower
// does the same.
char to_upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
char to_lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Splits an identifier into words: at underscores, before a capital that follows a
// lower-case letter or digit, and before the last capital of a run of capitals that is
// followed by a lower-case letter.
std::vector<std::string> split_words(const std::string& name) {
  std::vector<std::string> words;
  std::string cur;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '_') {
      // An empty word is dropped, so leading, doubled and trailing underscores leave no trace.
      if (!cur.empty()) words.push_back(cur);
      cur.clear();
      continue;
    }
    // A non-empty word means that a character precedes c, so name[i - 1] is in range and is not an
    // underscore.
    if (!cur.empty() && is_upper(c)) {
      const char prev = name[i - 1];
      const bool next_lower = i + 1 < name.size() && is_lower(name[i + 1]);
      // In "SSHConnection" the second S and the H follow a capital and have no lower-case letter
      // after them, so they stay in the run; C follows H but precedes o, so the cut gives "SSH"
      // and "Connection". In "HTTP2Frame" the digit before F is enough for a cut.
      if (!is_upper(prev) || next_lower) {
        words.push_back(cur);
        cur.clear();
      }
    }
    cur += c;
  }
  if (!cur.empty()) words.push_back(cur);
  return words;
}

std::string camel_words(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    // Lower-casing the tail makes a run of capitals an ordinary word: "SSH" gives "Ssh".
    for (std::size_t i = 0; i < w.size(); ++i) out += i == 0 ? to_upper(w[i]) : to_lower(w[i]);
  }
  return out;
}

// Type label: "OpenedSSHConnectionHook" -> "OpenedSshConnectionHook".
std::string upper_camel(const std::string& name) { return camel_words(split_words(name)); }

// Variant label: cut at underscores only, "connect_to_ibus" -> "ConnectToIbus".
std::string variant_label(const std::string& field_name) {
  // Capitals inside a word are lost in camel_words: "loadURL" is one word here and gives
  // "Loadurl", where upper_camel gives "LoadUrl".
  std::vector<std::string> words;
  std::string cur;
  for (char c : field_name) {
    if (c == '_') {
      if (!cur.empty()) words.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) words.push_back(cur);
  return camel_words(words);
}

std::string snake(const std::string& name) {
  std::string out;
  for (const auto& w : split_words(name)) {
    if (!out.empty()) out += '_';
    for (char c : w) out += to_lower(c);
  }
  return out;
}

std::string upper_snake(const std::string& name) {
  std::string out;
  for (char c : snake(name)) out += to_upper(c);
  return out;
}

// Built once, on first use. Besides keywords it lists names such as errno and stdout that C
// headers may define as macros; macros ignore namespaces, so a member with such a name could break
// even inside the generated scope.
const std::set<std::string>& cpp_keywords() {
  static const std::set<std::string> k = {"alignas",       "alignof",     "and",
                                          "and_eq",        "asm",         "auto",
                                          "bitand",        "bitor",       "bool",
                                          "break",         "case",        "catch",
                                          "char",          "char8_t",     "char16_t",
                                          "char32_t",      "class",       "compl",
                                          "concept",       "const",       "consteval",
                                          "constexpr",     "constinit",   "const_cast",
                                          "continue",      "co_await",    "co_return",
                                          "co_yield",      "decltype",    "default",
                                          "delete",        "do",          "double",
                                          "dynamic_cast",  "else",        "enum",
                                          "explicit",      "export",      "extern",
                                          "false",         "float",       "for",
                                          "friend",        "goto",        "if",
                                          "inline",        "int",         "long",
                                          "mutable",       "namespace",   "new",
                                          "noexcept",      "not",         "not_eq",
                                          "nullptr",       "operator",    "or",
                                          "or_eq",         "private",     "protected",
                                          "public",        "register",    "reinterpret_cast",
                                          "requires",      "return",      "short",
                                          "signed",        "sizeof",      "static",
                                          "static_assert", "static_cast", "struct",
                                          "switch",        "template",    "this",
                                          "thread_local",  "throw",       "true",
                                          "try",           "typedef",     "typeid",
                                          "typename",      "union",       "unsigned",
                                          "using",         "virtual",     "void",
                                          "volatile",      "wchar_t",     "while",
                                          "xor",           "xor_eq",      "errno",
                                          "assert",        "NULL",        "EOF",
                                          "stdout",        "stderr",      "stdin",
                                          "major",         "minor"};
  return k;
}

// The match is case-sensitive: "default" gives "default_", but "Default" stays as it is.
std::string ident(const std::string& name) {
  return cpp_keywords().count(name) ? name + "_" : name;
}

std::string package_ns(const FileDescriptor* f) {
  std::string out = "::jov_proto::proto";
  std::string cur;
  // Each part of the package goes through ident on its own: "shell.default" gives
  // "::jov_proto::proto::shell::default_".
  for (char c : f->package()) {
    if (c == '.') {
      out += "::" + ident(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last part has no dot after it, so it is added here; an empty package leaves just the base
  // namespace.
  if (!cur.empty()) out += "::" + ident(cur);
  return out;
}

std::string type_name(const Descriptor* d) { return upper_camel(d->name()); }

// Namespace that holds the nested types and choice types of `d`.
std::string inner_ns(const Descriptor* d);

// Namespace in which `d` itself is declared.
std::string outer_ns(const Descriptor* d) {
  // inner_ns calls back here for the enclosing message, one level up each time, until a top-level
  // message ends the recursion at the package namespace.
  return d->containing_type() ? inner_ns(d->containing_type()) : package_ns(d->file());
}

std::string inner_ns(const Descriptor* d) {
  // Snake case keeps the namespace apart from the struct: Bar nested in Foo is foo::Bar, beside
  // Foo itself. ident must come after snake, because a message named Default clashes with a
  // keyword only once it is in lower case.
  return outer_ns(d) + "::" + ident(snake(type_name(d)));
}

std::string qualified(const Descriptor* d) { return outer_ns(d) + "::" + type_name(d); }

std::string enum_outer_ns(const EnumDescriptor* e) {
  return e->containing_type() ? inner_ns(e->containing_type()) : package_ns(e->file());
}

// The enum's name is used as the schema spells it, without upper_camel, to match what
// gen_enum_decl writes.
std::string qualified(const EnumDescriptor* e) { return enum_outer_ns(e) + "::" + e->name(); }

std::string choice_name(const OneofDescriptor* o) { return upper_camel(o->name()); }

std::string qualified(const OneofDescriptor* o) {
  return inner_ns(o->containing_type()) + "::" + choice_name(o);
}

std::string enum_value_label(const std::string& enum_name, const std::string& value_name) {
  const std::string prefix = upper_snake(enum_name) + "_";
  std::string rest = value_name;
  // The name must be longer than the prefix so that some text is left for the label.
  if (rest.size() > prefix.size() && rest.compare(0, prefix.size(), prefix) == 0) {
    rest = rest.substr(prefix.size());
  }
  return variant_label(rest);
}

std::string cpp_string_literal(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // The added backslash keeps a quote from ending the literal early and a backslash from
    // starting an escape.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string enum_value_label(const pb::EnumValueDescriptor* v) {
  // The enum's simple name is passed, so messages around the enum add nothing to the prefix.
  return enum_value_label(v->type()->name(), v->name());
}

}  // namespace protoc_gen_jov
