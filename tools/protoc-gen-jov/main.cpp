// protoc-gen-jov: generates the plain message records of the schema with their exact
// protobuf codec, decode-error contexts and debug renderings.
//
// For every .proto file F it writes jov_proto/proto/F.hpp (records, enums, choice types;
// only standard headers and the small runtime header) and jov_proto/proto/F.cpp (codec
// and rendering). With the parameter "registry" it also writes
// jov_proto/proto/registry.cpp, a table of every message and enum for tests and tools.

#include <google/protobuf/compiler/code_generator.h>
#include <google/protobuf/compiler/plugin.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/printer.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <variant>
#include <string>
#include <vector>

namespace pb = google::protobuf;
using pb::Descriptor;
using pb::EnumDescriptor;
using pb::FieldDescriptor;
using pb::FileDescriptor;
using pb::OneofDescriptor;

namespace {

// ---------------------------------------------------------------------------------
// Names

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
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
      if (!cur.empty()) words.push_back(cur);
      cur.clear();
      continue;
    }
    if (!cur.empty() && is_upper(c)) {
      const char prev = name[i - 1];
      const bool next_lower = i + 1 < name.size() && is_lower(name[i + 1]);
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
    for (std::size_t i = 0; i < w.size(); ++i) out += i == 0 ? to_upper(w[i]) : to_lower(w[i]);
  }
  return out;
}

// Type label: "OpenedSSHConnectionHook" -> "OpenedSshConnectionHook".
std::string upper_camel(const std::string& name) { return camel_words(split_words(name)); }

// Variant label: cut at underscores only, "connect_to_ibus" -> "ConnectToIbus".
std::string variant_label(const std::string& field_name) {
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

const std::set<std::string>& cpp_keywords() {
  static const std::set<std::string> k = {
      "alignas",   "alignof",   "and",        "and_eq",       "asm",          "auto",
      "bitand",    "bitor",     "bool",       "break",        "case",         "catch",
      "char",      "char8_t",   "char16_t",   "char32_t",     "class",        "compl",
      "concept",   "const",     "consteval",  "constexpr",    "constinit",    "const_cast",
      "continue",  "co_await",  "co_return",  "co_yield",     "decltype",     "default",
      "delete",    "do",        "double",     "dynamic_cast", "else",         "enum",
      "explicit",  "export",    "extern",     "false",        "float",        "for",
      "friend",    "goto",      "if",         "inline",       "int",          "long",
      "mutable",   "namespace", "new",        "noexcept",     "not",          "not_eq",
      "nullptr",   "operator",  "or",         "or_eq",        "private",      "protected",
      "public",    "register",  "reinterpret_cast", "requires", "return",     "short",
      "signed",    "sizeof",    "static",     "static_assert", "static_cast", "struct",
      "switch",    "template",  "this",       "thread_local", "throw",        "true",
      "try",       "typedef",   "typeid",     "typename",     "union",        "unsigned",
      "using",     "virtual",   "void",       "volatile",     "wchar_t",      "while",
      "xor",       "xor_eq",    "errno",      "assert",       "NULL",         "EOF",
      "stdout",    "stderr",    "stdin",      "major",        "minor"};
  return k;
}

std::string ident(const std::string& name) {
  return cpp_keywords().count(name) ? name + "_" : name;
}

std::string package_ns(const FileDescriptor* f) {
  std::string out = "::jov_proto::proto";
  std::string cur;
  for (char c : f->package()) {
    if (c == '.') {
      out += "::" + ident(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out += "::" + ident(cur);
  return out;
}

std::string type_name(const Descriptor* d) { return upper_camel(d->name()); }

// Namespace that holds the nested types and choice types of `d`.
std::string inner_ns(const Descriptor* d);

// Namespace in which `d` itself is declared.
std::string outer_ns(const Descriptor* d) {
  return d->containing_type() ? inner_ns(d->containing_type()) : package_ns(d->file());
}

std::string inner_ns(const Descriptor* d) { return outer_ns(d) + "::" + ident(snake(type_name(d))); }

std::string qualified(const Descriptor* d) { return outer_ns(d) + "::" + type_name(d); }

std::string enum_outer_ns(const EnumDescriptor* e) {
  return e->containing_type() ? inner_ns(e->containing_type()) : package_ns(e->file());
}

std::string qualified(const EnumDescriptor* e) { return enum_outer_ns(e) + "::" + e->name(); }

std::string choice_name(const OneofDescriptor* o) { return upper_camel(o->name()); }

std::string qualified(const OneofDescriptor* o) {
  return inner_ns(o->containing_type()) + "::" + choice_name(o);
}

std::string enum_value_label(const pb::EnumValueDescriptor* v) {
  const std::string prefix = upper_snake(v->type()->name()) + "_";
  std::string rest = v->name();
  if (rest.size() > prefix.size() && rest.compare(0, prefix.size(), prefix) == 0) {
    rest = rest.substr(prefix.size());
  }
  return variant_label(rest);
}

std::string cpp_string_literal(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool is_empty_message(const Descriptor* d) { return d->full_name() == "jov_common.Empty"; }

// ---------------------------------------------------------------------------------
// Field kinds

std::uint32_t wire_type_of(const FieldDescriptor* f) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_DOUBLE:
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
      return 1;
    case FieldDescriptor::TYPE_FLOAT:
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
      return 5;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE:
      return 2;
    case FieldDescriptor::TYPE_GROUP:
      return 3;
    default:
      return 0;
  }
}

bool is_message(const FieldDescriptor* f) { return f->type() == FieldDescriptor::TYPE_MESSAGE; }

std::string value_type(const FieldDescriptor* f) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_DOUBLE: return "double";
    case FieldDescriptor::TYPE_FLOAT: return "float";
    case FieldDescriptor::TYPE_INT64:
    case FieldDescriptor::TYPE_SINT64:
    case FieldDescriptor::TYPE_SFIXED64: return "std::int64_t";
    case FieldDescriptor::TYPE_UINT64:
    case FieldDescriptor::TYPE_FIXED64: return "std::uint64_t";
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_SINT32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_ENUM: return "std::int32_t";
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_FIXED32: return "std::uint32_t";
    case FieldDescriptor::TYPE_BOOL: return "bool";
    case FieldDescriptor::TYPE_STRING: return "std::string";
    case FieldDescriptor::TYPE_BYTES: return "::jov_proto::ByteString";
    case FieldDescriptor::TYPE_MESSAGE:
    case FieldDescriptor::TYPE_GROUP: return qualified(f->message_type());
  }
  return "void";
}

std::string default_init(const FieldDescriptor* f) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE:
    case FieldDescriptor::TYPE_GROUP: return "{}";
    case FieldDescriptor::TYPE_BOOL: return " = false";
    default: return " = 0";
  }
}

// The varint payload of a value expression.
std::string varint_expr(const FieldDescriptor* f, const std::string& v) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_ENUM:
      return "static_cast<std::uint64_t>(static_cast<std::int64_t>(" + v + "))";
    case FieldDescriptor::TYPE_INT64: return "static_cast<std::uint64_t>(" + v + ")";
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_UINT64: return "static_cast<std::uint64_t>(" + v + ")";
    case FieldDescriptor::TYPE_SINT32: return "d::zigzag_encode32(" + v + ")";
    case FieldDescriptor::TYPE_SINT64: return "d::zigzag_encode(" + v + ")";
    case FieldDescriptor::TYPE_BOOL: return "static_cast<std::uint64_t>(" + v + " ? 1 : 0)";
    default: return v;
  }
}

// Payload size of a non-message value.
std::string payload_size(const FieldDescriptor* f, const std::string& v) {
  switch (wire_type_of(f)) {
    case 0:
      if (f->type() == FieldDescriptor::TYPE_BOOL) return "1";
      if (f->type() == FieldDescriptor::TYPE_INT32 || f->type() == FieldDescriptor::TYPE_ENUM) {
        return "d::varint_size_i32(" + v + ")";
      }
      return "d::varint_size(" + varint_expr(f, v) + ")";
    case 1: return "8";
    case 5: return "4";
    default: return "d::length_delimited_size(" + v + ".size())";
  }
}

std::string write_payload(const FieldDescriptor* f, const std::string& v) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_DOUBLE: return "p = d::write_double(p, " + v + ");";
    case FieldDescriptor::TYPE_FLOAT: return "p = d::write_float(p, " + v + ");";
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
      return "p = d::write_fixed64(p, static_cast<std::uint64_t>(" + v + "));";
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
      return "p = d::write_fixed32(p, static_cast<std::uint32_t>(" + v + "));";
    case FieldDescriptor::TYPE_BOOL: return "*p++ = " + v + " ? 1 : 0;";
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
      return "p = d::write_length_delimited(p, " + v + ".data(), " + v + ".size());";
    case FieldDescriptor::TYPE_MESSAGE:
      return "{ const std::size_t n = " + v + ".encoded_len(); p = d::write_varint(p, n); p = " + v +
             ".jov_write(p); }";
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_ENUM: return "p = d::write_varint_i32(p, " + v + ");";
    default: return "p = d::write_varint(p, " + varint_expr(f, v) + ");";
  }
}

std::vector<std::uint8_t> key_bytes(std::uint32_t number, std::uint32_t wire_type) {
  std::uint64_t key = (static_cast<std::uint64_t>(number) << 3) | wire_type;
  std::vector<std::uint8_t> out;
  while (key >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(key | 0x80));
    key >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(key));
  return out;
}

std::string write_key(std::uint32_t number, std::uint32_t wire_type) {
  std::string out;
  char buf[16];
  for (auto b : key_bytes(number, wire_type)) {
    std::snprintf(buf, sizeof buf, "*p++ = 0x%02X; ", b);
    out += buf;
  }
  return out;
}

std::size_t key_size(std::uint32_t number) { return key_bytes(number, 0).size(); }

// Statements that read one value of `f` (already wire-type-checked) into `target`;
// `on_fail` is the statement run when the read fails.
std::string read_value(const FieldDescriptor* f, const std::string& target, const std::string& on_fail,
                       const std::string& budget) {
  const std::string fail = " " + on_fail;
  switch (f->type()) {
    case FieldDescriptor::TYPE_DOUBLE:
      return "if (!d::read_double(r, " + target + "))" + fail;
    case FieldDescriptor::TYPE_FLOAT:
      return "if (!d::read_float(r, " + target + "))" + fail;
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
      return "{ std::uint64_t v = 0; if (!d::read_fixed64(r, v))" + fail + " " + target + " = static_cast<" +
             value_type(f) + ">(v); }";
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
      return "{ std::uint32_t v = 0; if (!d::read_fixed32(r, v))" + fail + " " + target + " = static_cast<" +
             value_type(f) + ">(v); }";
    case FieldDescriptor::TYPE_STRING:
      return "if (!d::read_string(r, " + target + "))" + fail;
    case FieldDescriptor::TYPE_BYTES:
      return "if (!d::read_bytes(r, " + target + "))" + fail;
    case FieldDescriptor::TYPE_MESSAGE:
      return "if (!d::check_budget(r, " + budget + ") || !d::merge_nested(" + target + ", r, " + budget +
             " - 1))" + fail;
    default: {
      std::string conv;
      switch (f->type()) {
        case FieldDescriptor::TYPE_INT32:
        case FieldDescriptor::TYPE_ENUM:
          conv = "static_cast<std::int32_t>(static_cast<std::uint32_t>(v))";
          break;
        case FieldDescriptor::TYPE_INT64: conv = "static_cast<std::int64_t>(v)"; break;
        case FieldDescriptor::TYPE_UINT32: conv = "static_cast<std::uint32_t>(v)"; break;
        case FieldDescriptor::TYPE_UINT64: conv = "v"; break;
        case FieldDescriptor::TYPE_SINT32:
          conv = "d::zigzag_decode32(static_cast<std::uint32_t>(v))";
          break;
        case FieldDescriptor::TYPE_SINT64: conv = "d::zigzag_decode(v)"; break;
        case FieldDescriptor::TYPE_BOOL: conv = "v != 0"; break;
        default: conv = "v"; break;
      }
      return "{ std::uint64_t v = 0; if (!d::read_varint(r, v))" + fail + " " + target + " = " + conv + "; }";
    }
  }
}

int int_bits(const FieldDescriptor* f) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_SINT32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_ENUM: return 32;
    default: return 64;
  }
}

// Statement that renders value expression `v` of field `f`.
std::string render_value(const FieldDescriptor* f, const std::string& v) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_DOUBLE: return "w.f64(" + v + ");";
    case FieldDescriptor::TYPE_FLOAT: return "w.f32(" + v + ");";
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_SINT32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_INT64:
    case FieldDescriptor::TYPE_SINT64:
    case FieldDescriptor::TYPE_SFIXED64:
      return "w.signed_int(" + v + ", " + std::to_string(int_bits(f)) + ");";
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_UINT64:
    case FieldDescriptor::TYPE_FIXED64:
      return "w.unsigned_int(" + v + ", " + std::to_string(int_bits(f)) + ");";
    case FieldDescriptor::TYPE_BOOL: return "w.boolean(" + v + ");";
    case FieldDescriptor::TYPE_STRING: return "w.str(" + v + ");";
    case FieldDescriptor::TYPE_BYTES: return "w.bytes(" + v + ");";
    case FieldDescriptor::TYPE_ENUM:
      return "w.enum_value(" + v + ", " + enum_outer_ns(f->enum_type()) + "::enum_label(static_cast<" +
             qualified(f->enum_type()) + ">(" + v + ")));";
    case FieldDescriptor::TYPE_MESSAGE:
    case FieldDescriptor::TYPE_GROUP: return v + ".jov_render(w);";
  }
  return "";
}

// ---------------------------------------------------------------------------------
// Output

class Out {
 public:
  Out& operator<<(const std::string& s) {
    text_ += s;
    return *this;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

void emit_file(pb::compiler::GeneratorContext* ctx, const std::string& name, const std::string& text) {
  std::unique_ptr<pb::io::ZeroCopyOutputStream> out(ctx->Open(name));
  pb::io::Printer printer(out.get(), '\x01');
  printer.WriteRaw(text.data(), static_cast<int>(text.size()));
}

std::string file_stem(const FileDescriptor* f) {
  std::string n = f->name();
  const auto slash = n.rfind('/');
  if (slash != std::string::npos) n = n.substr(slash + 1);
  if (n.size() > 6 && n.compare(n.size() - 6, 6, ".proto") == 0) n = n.substr(0, n.size() - 6);
  return n;
}

std::string header_path(const FileDescriptor* f) { return "jov_proto/proto/" + file_stem(f) + ".hpp"; }

void collect_messages(const Descriptor* d, std::vector<const Descriptor*>& out) {
  if (d->options().map_entry()) return;
  out.push_back(d);
  for (int i = 0; i < d->nested_type_count(); ++i) collect_messages(d->nested_type(i), out);
}

void collect_enums(const Descriptor* d, std::vector<const EnumDescriptor*>& out) {
  for (int i = 0; i < d->enum_type_count(); ++i) out.push_back(d->enum_type(i));
  for (int i = 0; i < d->nested_type_count(); ++i) collect_enums(d->nested_type(i), out);
}

std::vector<const Descriptor*> file_messages(const FileDescriptor* f) {
  std::vector<const Descriptor*> out;
  for (int i = 0; i < f->message_type_count(); ++i) collect_messages(f->message_type(i), out);
  return out;
}

std::vector<const EnumDescriptor*> file_enums(const FileDescriptor* f) {
  std::vector<const EnumDescriptor*> out;
  for (int i = 0; i < f->enum_type_count(); ++i) out.push_back(f->enum_type(i));
  for (int i = 0; i < f->message_type_count(); ++i) collect_enums(f->message_type(i), out);
  return out;
}

// Fields whose type must be complete where the record is declared.
std::vector<const Descriptor*> hard_dependencies(const Descriptor* d) {
  std::vector<const Descriptor*> out;
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (is_message(f) && !f->is_repeated()) out.push_back(f->message_type());
  }
  return out;
}

// Message order in which every record follows the records it holds by value.
std::vector<const Descriptor*> declaration_order(const FileDescriptor* file, std::string& error) {
  std::vector<const Descriptor*> order;
  std::map<const Descriptor*, int> state;  // 1 visiting, 2 done
  std::function<void(const Descriptor*)> visit = [&](const Descriptor* d) {
    if (d->file() != file) return;
    if (state[d] == 2) return;
    if (state[d] == 1) {
      error = "message " + d->full_name() + " holds itself by value; not supported";
      return;
    }
    state[d] = 1;
    for (auto* dep : hard_dependencies(d)) visit(dep);
    // Records held in lists and maps come first too where that makes no cycle, so that
    // they are complete wherever they are used.
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* f = d->field(i);
      const Descriptor* element = nullptr;
      if (f->is_map() && is_message(f->message_type()->map_value())) {
        element = f->message_type()->map_value()->message_type();
      } else if (f->is_repeated() && !f->is_map() && is_message(f)) {
        element = f->message_type();
      }
      if (element && state[element] == 0) visit(element);
    }
    state[d] = 2;
    order.push_back(d);
  };
  for (auto* d : file_messages(file)) visit(d);
  return order;
}

class NamespaceWriter {
 public:
  explicit NamespaceWriter(Out& out) : out_(out) {}
  ~NamespaceWriter() { enter(""); }

  // `ns` is "::jov_proto::proto::x::y".
  void enter(const std::string& ns) {
    if (ns == current_) return;
    if (!current_.empty()) out_ << "}  // namespace " << current_.substr(2) << "\n\n";
    current_ = ns;
    if (!current_.empty()) out_ << "namespace " << current_.substr(2) << " {\n\n";
  }

 private:
  Out& out_;
  std::string current_;
};

bool in_real_oneof(const FieldDescriptor* f) { return f->real_containing_oneof() != nullptr; }

// What the codec and renderings name a oneof in error contexts.
std::string oneof_context_name(const OneofDescriptor* o) {
  if (o->containing_type()->full_name() == "local.LocalMessage" && o->name() == "type") return "r#type";
  return o->name();
}

std::string member_type(const FieldDescriptor* f) {
  if (f->is_map()) {
    const FieldDescriptor* k = f->message_type()->map_key();
    const FieldDescriptor* v = f->message_type()->map_value();
    return "std::unordered_map<" + value_type(k) + ", " + value_type(v) + ">";
  }
  if (f->is_repeated()) return "std::vector<" + value_type(f) + ">";
  if (is_message(f) || f->has_presence()) return "std::optional<" + value_type(f) + ">";
  return value_type(f);
}

std::string comment_of(const pb::SourceLocation& loc, const std::string& indent) {
  std::string text = loc.leading_comments;
  std::string out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == ' ') line = line.substr(1);
    out += indent + "//" + (line.empty() ? "" : " " + line) + "\n";
  }
  return out;
}

template <class D>
std::string doc(const D* d, const std::string& indent) {
  pb::SourceLocation loc;
  if (!d->GetSourceLocation(&loc)) return "";
  return comment_of(loc, indent);
}

// ---------------------------------------------------------------------------------
// Header

void gen_enum_decl(Out& o, const EnumDescriptor* e) {
  o << doc(e, "");
  o << "enum " << e->name() << " : std::int32_t {\n";
  for (int i = 0; i < e->value_count(); ++i) {
    o << "  " << e->value(i)->name() << " = " << std::to_string(e->value(i)->number()) << ",\n";
  }
  o << "};\n";
  o << "// The value's label in debug renderings (\"" << enum_value_label(e->value(0))
    << "\"), or nullptr for a number the schema does not name.\n";
  o << "const char* enum_label(" << e->name() << " value);\n";
  o << "// The value's schema name, or nullptr for a number the schema does not name.\n";
  o << "const char* enum_name(" << e->name() << " value);\n\n";
}

std::string alternatives_ns(const OneofDescriptor* o) {
  return inner_ns(o->containing_type()) + "::" + snake(o->name()) + "_alternatives";
}

// The alternatives of a choice live at namespace scope, so that they are complete types
// before the choice's variant is declared; the choice names them with aliases.
void gen_alternatives_decl(Out& o, const OneofDescriptor* oneof) {
  const std::string name = choice_name(oneof);
  for (int i = 0; i < oneof->field_count(); ++i) {
    const FieldDescriptor* f = oneof->field(i);
    const std::string alt = variant_label(f->name());
    if (alt == name || alt == "Variant") {
      throw std::runtime_error("choice " + oneof->full_name() + " has a member named like the choice");
    }
    o << doc(f, "");
    o << "struct " << alt << " {\n";
    o << "  " << value_type(f) << " value" << (is_message(f) ? "" : default_init(f)) << ";\n";
    o << "  friend bool operator==(const " << alt << "&, const " << alt << "&) = default;\n";
    o << "};\n";
  }
  o << "\n";
}

void gen_choice_decl(Out& o, const OneofDescriptor* oneof) {
  const std::string name = choice_name(oneof);
  o << "// Choice `" << oneof->name() << "` of " << oneof->containing_type()->full_name() << ".\n";
  o << "struct " << name << " {\n";
  std::vector<std::string> alts;
  for (int i = 0; i < oneof->field_count(); ++i) {
    const std::string alt = variant_label(oneof->field(i)->name());
    alts.push_back(alt);
    o << "  using " << alt << " = " << alternatives_ns(oneof) << "::" << alt << ";\n";
  }
  o << "  using Variant = std::variant<";
  for (std::size_t i = 0; i < alts.size(); ++i) o << (i ? ", " : "") << alts[i];
  o << ">;\n\n";
  o << "  Variant value;\n\n";
  o << "  " << name << "() = default;\n";
  o << "  template <class A>\n";
  o << "    requires std::is_constructible_v<Variant, A&&>\n";
  o << "  " << name << "(A&& alternative) : value(std::forward<A>(alternative)) {}\n\n";
  o << "  friend bool operator==(const " << name << "&, const " << name << "&) = default;\n";
  o << "};\n\n";
}

void gen_message_decl(Out& o, const Descriptor* d, const std::set<const Descriptor*>& complete) {
  const std::string name = type_name(d);
  o << doc(d, "");
  o << "struct " << name << " {\n";
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (in_real_oneof(f)) continue;
    o << doc(f, "  ");
    o << "  " << member_type(f) << " " << ident(f->name());
    // Every member has an initializer, so designated initializers may leave any out;
    // except lists and maps of a record that is not complete yet (recursion), whose
    // initializer would need it.
    const Descriptor* element = nullptr;
    if (f->is_map() && is_message(f->message_type()->map_value())) {
      element = f->message_type()->map_value()->message_type();
    } else if (f->is_repeated() && !f->is_map() && is_message(f)) {
      element = f->message_type();
    }
    const bool incomplete = element && element->file() == d->file() && !complete.count(element);
    if (!f->is_repeated() && !is_message(f) && !f->has_presence()) {
      o << default_init(f);
    } else if (!incomplete) {
      o << "{}";
    }
    o << ";\n";
  }
  for (int i = 0; i < d->real_oneof_decl_count(); ++i) {
    const OneofDescriptor* oneof = d->oneof_decl(i);
    o << doc(oneof, "  ");
    o << "  std::optional<" << qualified(oneof) << "> " << ident(oneof->name()) << "{};\n";
  }
  if (d->field_count() > 0) o << "\n";
  o << "  static constexpr std::string_view kFullName = \"" << d->full_name() << "\";\n\n";
  o << "  // Exact size of the encoding.\n";
  o << "  std::size_t encoded_len() const;\n";
  o << "  // Appends the encoding to `buf`.\n";
  o << "  void encode(std::vector<std::uint8_t>& buf) const;\n";
  o << "  std::vector<std::uint8_t> encode_to_vec() const;\n";
  o << "  static std::expected<" << name << ", ::jov_proto::ProtoDecodeError> decode(\n"
    << "      std::span<const std::uint8_t> bytes);\n";
  o << "  // Reads `bytes` into this message; on failure keeps what was read before it.\n";
  o << "  std::expected<void, ::jov_proto::ProtoDecodeError> merge(std::span<const std::uint8_t> bytes);\n\n";
  o << "  bool operator==(const " << name << "& other) const;\n\n";
  o << "  // Used by the generated code of enclosing messages.\n";
  o << "  std::uint8_t* jov_write(std::uint8_t* p) const;\n";
  o << "  bool jov_merge_field(std::uint32_t field, std::uint32_t wire_type, ::jov_proto::detail::Reader& r,\n"
    << "                       std::uint32_t budget);\n";
  o << "  void jov_render(::jov_proto::detail::Renderer& w) const;\n";
  o << "};\n\n";
}

std::string gen_header(const FileDescriptor* file, std::string& error) {
  Out o;
  o << "// Generated by protoc-gen-jov from " << file->name() << ". Do not edit.\n";
  o << "#pragma once\n\n";
  o << "#include \"jov_proto/message.hpp\"\n";
  for (int i = 0; i < file->dependency_count(); ++i) {
    o << "#include \"" << header_path(file->dependency(i)) << "\"\n";
  }
  o << "\n";
  {
    NamespaceWriter ns(o);
    for (auto* e : file_enums(file)) {
      ns.enter(enum_outer_ns(e));
      gen_enum_decl(o, e);
    }
    for (auto* d : file_messages(file)) {
      ns.enter(outer_ns(d));
      o << "struct " << type_name(d) << ";\n";
    }
    o << "\n";
    const auto order = declaration_order(file, error);
    std::set<const Descriptor*> complete;
    for (auto* d : order) {
      for (int i = 0; i < d->real_oneof_decl_count(); ++i) {
        ns.enter(alternatives_ns(d->oneof_decl(i)));
        gen_alternatives_decl(o, d->oneof_decl(i));
        ns.enter(inner_ns(d));
        gen_choice_decl(o, d->oneof_decl(i));
      }
      ns.enter(outer_ns(d));
      gen_message_decl(o, d, complete);
      complete.insert(d);
    }
  }
  return o.text();
}

// ---------------------------------------------------------------------------------
// Source

void gen_enum_defs(Out& o, const EnumDescriptor* e) {
  const std::string q = qualified(e);
  const std::string ns = enum_outer_ns(e).substr(2);
  for (const char* which : {"label", "name"}) {
    o << "const char* " << ns << "::enum_" << which << "(" << q << " value) {\n";
    o << "  switch (static_cast<std::int32_t>(value)) {\n";
    std::set<int> seen;
    for (int i = 0; i < e->value_count(); ++i) {
      const auto* v = e->value(i);
      if (!seen.insert(v->number()).second) continue;
      const std::string text = std::string(which) == "label" ? enum_value_label(v) : v->name();
      o << "    case " << std::to_string(v->number()) << ": return " << cpp_string_literal(text) << ";\n";
    }
    o << "    default: return nullptr;\n  }\n}\n\n";
  }
}

struct Emitted {
  // Fields in ascending number, a oneof at the place of its lowest number.
  std::vector<std::variant<const FieldDescriptor*, const OneofDescriptor*>> items;
};

Emitted encoding_order(const Descriptor* d) {
  std::vector<const FieldDescriptor*> fields;
  for (int i = 0; i < d->field_count(); ++i) fields.push_back(d->field(i));
  std::sort(fields.begin(), fields.end(),
            [](auto* a, auto* b) { return a->number() < b->number(); });
  Emitted out;
  std::set<const OneofDescriptor*> done;
  for (auto* f : fields) {
    if (const auto* oneof = f->real_containing_oneof()) {
      if (done.insert(oneof).second) out.items.emplace_back(oneof);
    } else {
      out.items.emplace_back(f);
    }
  }
  return out;
}

std::string alt_type(const FieldDescriptor* f) {
  return qualified(f->real_containing_oneof()) + "::" + variant_label(f->name());
}

int alt_index(const FieldDescriptor* f) { return f->index_in_oneof(); }

void gen_encoded_len(Out& o, const Descriptor* d) {
  const std::string q = qualified(d).substr(2);
  o << "std::size_t " << q << "::encoded_len() const {\n";
  o << "  std::size_t n = 0;\n";
  for (auto& item : encoding_order(d).items) {
    if (auto* pf = std::get_if<const FieldDescriptor*>(&item)) {
      const FieldDescriptor* f = *pf;
      const std::string m = "this->" + ident(f->name());
      const std::string ks = std::to_string(key_size(static_cast<std::uint32_t>(f->number())));
      if (f->is_map()) {
        const FieldDescriptor* kf = f->message_type()->map_key();
        const FieldDescriptor* vf = f->message_type()->map_value();
        o << "  for (const auto& [k, v] : " << m << ") {\n";
        o << "    std::size_t e = 0;\n";
        o << "    if (k != decltype(k){}) e += 1 + " << payload_size(kf, "k") << ";\n";
        if (is_message(vf)) {
          o << "    { const std::size_t vn = v.encoded_len(); if (vn != 0) e += 1 + d::length_delimited_size(vn); }\n";
        } else {
          o << "    if (v != std::remove_cvref_t<decltype(v)>{}) e += 1 + " << payload_size(vf, "v") << ";\n";
        }
        o << "    n += " << ks << " + d::length_delimited_size(e);\n";
        o << "  }\n";
      } else if (f->is_repeated()) {
        if (wire_type_of(f) == 2) {
          if (is_message(f)) {
            o << "  for (const auto& e : " << m << ") n += " << ks
              << " + d::length_delimited_size(e.encoded_len());\n";
          } else {
            o << "  for (const auto& e : " << m << ") n += " << ks << " + d::length_delimited_size(e.size());\n";
          }
        } else {
          o << "  if (!" << m << ".empty()) {\n";
          o << "    std::size_t data = 0;\n";
          o << "    for (const auto& e : " << m << ") data += " << payload_size(f, "e") << ";\n";
          o << "    n += " << ks << " + d::length_delimited_size(data);\n";
          o << "  }\n";
        }
      } else if (is_message(f)) {
        o << "  if (" << m << ") n += " << ks << " + d::length_delimited_size(" << m << "->encoded_len());\n";
      } else if (f->has_presence()) {
        o << "  if (" << m << ") n += " << ks << " + " << payload_size(f, "(*" + m + ")") << ";\n";
      } else {
        std::string cond;
        switch (f->type()) {
          case FieldDescriptor::TYPE_STRING:
          case FieldDescriptor::TYPE_BYTES: cond = "!" + m + ".empty()"; break;
          default: cond = m + " != 0"; break;
        }
        o << "  if (" << cond << ") n += " << ks << " + " << payload_size(f, m) << ";\n";
      }
    } else {
      const OneofDescriptor* oneof = std::get<const OneofDescriptor*>(item);
      const std::string m = "this->" + ident(oneof->name());
      o << "  if (" << m << ") {\n";
      o << "    switch (" << m << "->value.index()) {\n";
      for (int i = 0; i < oneof->field_count(); ++i) {
        const FieldDescriptor* f = oneof->field(i);
        const std::string v = "std::get<" + std::to_string(i) + ">(" + m + "->value).value";
        const std::string ks = std::to_string(key_size(static_cast<std::uint32_t>(f->number())));
        o << "      case " << std::to_string(i) << ": n += " << ks << " + ";
        if (is_message(f)) {
          o << "d::length_delimited_size(" << v << ".encoded_len())";
        } else {
          o << payload_size(f, v);
        }
        o << "; break;\n";
      }
      o << "      default: break;\n    }\n  }\n";
    }
  }
  o << "  return n;\n}\n\n";
}

void gen_write(Out& o, const Descriptor* d) {
  const std::string q = qualified(d).substr(2);
  o << "std::uint8_t* " << q << "::jov_write(std::uint8_t* p) const {\n";
  for (auto& item : encoding_order(d).items) {
    if (auto* pf = std::get_if<const FieldDescriptor*>(&item)) {
      const FieldDescriptor* f = *pf;
      const std::string m = "this->" + ident(f->name());
      const auto num = static_cast<std::uint32_t>(f->number());
      if (f->is_map()) {
        const FieldDescriptor* kf = f->message_type()->map_key();
        const FieldDescriptor* vf = f->message_type()->map_value();
        o << "  for (const auto& [k, v] : " << m << ") {\n";
        o << "    const bool has_k = k != decltype(k){};\n";
        if (is_message(vf)) {
          o << "    const std::size_t vn = v.encoded_len();\n";
          o << "    const bool has_v = vn != 0;\n";
        } else {
          o << "    const bool has_v = v != std::remove_cvref_t<decltype(v)>{};\n";
        }
        o << "    std::size_t e = 0;\n";
        o << "    if (has_k) e += 1 + " << payload_size(kf, "k") << ";\n";
        if (is_message(vf)) {
          o << "    if (has_v) e += 1 + d::length_delimited_size(vn);\n";
        } else {
          o << "    if (has_v) e += 1 + " << payload_size(vf, "v") << ";\n";
        }
        o << "    " << write_key(num, 2) << "p = d::write_varint(p, e);\n";
        o << "    if (has_k) { " << write_key(1, wire_type_of(kf)) << write_payload(kf, "k") << " }\n";
        if (is_message(vf)) {
          o << "    if (has_v) { " << write_key(2, 2) << "p = d::write_varint(p, vn); p = v.jov_write(p); }\n";
        } else {
          o << "    if (has_v) { " << write_key(2, wire_type_of(vf)) << write_payload(vf, "v") << " }\n";
        }
        o << "  }\n";
      } else if (f->is_repeated()) {
        if (wire_type_of(f) == 2) {
          o << "  for (const auto& e : " << m << ") { " << write_key(num, 2) << write_payload(f, "e") << " }\n";
        } else {
          o << "  if (!" << m << ".empty()) {\n";
          o << "    std::size_t data = 0;\n";
          o << "    for (const auto& e : " << m << ") data += " << payload_size(f, "e") << ";\n";
          o << "    " << write_key(num, 2) << "p = d::write_varint(p, data);\n";
          o << "    for (const auto& e : " << m << ") { " << write_payload(f, "e") << " }\n";
          o << "  }\n";
        }
      } else if (is_message(f) || f->has_presence()) {
        o << "  if (" << m << ") { " << write_key(num, wire_type_of(f)) << write_payload(f, "(*" + m + ")")
          << " }\n";
      } else {
        std::string cond;
        switch (f->type()) {
          case FieldDescriptor::TYPE_STRING:
          case FieldDescriptor::TYPE_BYTES: cond = "!" + m + ".empty()"; break;
          default: cond = m + " != 0"; break;
        }
        o << "  if (" << cond << ") { " << write_key(num, wire_type_of(f)) << write_payload(f, m) << " }\n";
      }
    } else {
      const OneofDescriptor* oneof = std::get<const OneofDescriptor*>(item);
      const std::string m = "this->" + ident(oneof->name());
      o << "  if (" << m << ") {\n";
      o << "    switch (" << m << "->value.index()) {\n";
      for (int i = 0; i < oneof->field_count(); ++i) {
        const FieldDescriptor* f = oneof->field(i);
        const std::string v = "std::get<" + std::to_string(i) + ">(" + m + "->value).value";
        o << "      case " << std::to_string(i) << ": { "
          << write_key(static_cast<std::uint32_t>(f->number()), wire_type_of(f)) << write_payload(f, v)
          << " break; }\n";
      }
      o << "      default: break;\n    }\n  }\n";
    }
  }
  o << "  return p;\n}\n\n";
}

void gen_merge_field(Out& o, const Descriptor* d) {
  const std::string q = qualified(d).substr(2);
  const std::string label = type_name(d);
  o << "bool " << q << "::jov_merge_field(std::uint32_t field, std::uint32_t wire_type, d::Reader& r,\n"
    << "                                  std::uint32_t budget) {\n";
  o << "  switch (field) {\n";
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    const std::string m = "this->" + ident(f->name());
    const OneofDescriptor* oneof = f->real_containing_oneof();
    const std::string ctx_field = oneof ? oneof_context_name(oneof) : f->name();
    const std::string fail = "return d::add_context(r, \"" + label + "\", \"" + ctx_field + "\");";
    const std::string wt = std::to_string(wire_type_of(f));
    o << "    case " << std::to_string(f->number()) << ": {\n";
    if (f->is_map()) {
      const FieldDescriptor* kf = f->message_type()->map_key();
      const FieldDescriptor* vf = f->message_type()->map_value();
      // A map entry is read as a length-prefixed entry whatever its wire type says.
      o << "      if (!d::check_budget(r, budget)) " << fail << "\n";
      o << "      " << value_type(kf) << " k" << default_init(kf) << ";\n";
      o << "      " << value_type(vf) << " v" << default_init(vf) << ";\n";
      o << "      std::size_t length = 0;\n";
      o << "      if (!d::read_length(r, length)) " << fail << "\n";
      o << "      const std::size_t end_mark = r.remaining() - length;\n";
      o << "      const std::uint32_t inner = budget - 1;\n";
      o << "      while (r.remaining() > end_mark) {\n";
      o << "        std::uint32_t f = 0;\n";
      o << "        std::uint32_t t = 0;\n";
      o << "        if (!d::read_key(r, f, t)) " << fail << "\n";
      o << "        if (f == 1) {\n";
      o << "          if (!d::expect_wire_type(r, t, " << std::to_string(wire_type_of(kf)) << ")) " << fail << "\n";
      o << "          " << read_value(kf, "k", fail, "inner") << "\n";
      o << "        } else if (f == 2) {\n";
      o << "          if (!d::expect_wire_type(r, t, " << std::to_string(wire_type_of(vf)) << ")) " << fail << "\n";
      o << "          " << read_value(vf, "v", fail, "inner") << "\n";
      o << "        } else if (!d::skip_field(r, f, t, inner)) {\n";
      o << "          " << fail << "\n";
      o << "        }\n";
      o << "      }\n";
      o << "      if (r.remaining() != end_mark) { d::fail(r, \"delimited length exceeded\"); " << fail << " }\n";
      o << "      " << m << ".insert_or_assign(std::move(k), std::move(v));\n";
      o << "      return true;\n";
    } else if (f->is_repeated()) {
      if (wire_type_of(f) == 2) {
        o << "      if (!d::expect_wire_type(r, wire_type, 2)) " << fail << "\n";
        if (is_message(f)) {
          o << "      if (!d::check_budget(r, budget)) " << fail << "\n";
          o << "      if (!d::merge_nested(" << m << ".emplace_back(), r, budget - 1)) " << fail << "\n";
        } else {
          o << "      " << read_value(f, m + ".emplace_back()", fail, "budget") << "\n";
        }
        o << "      return true;\n";
      } else {
        o << "      if (wire_type == 2) {\n";
        o << "        std::size_t length = 0;\n";
        o << "        if (!d::read_length(r, length)) " << fail << "\n";
        o << "        const std::size_t end_mark = r.remaining() - length;\n";
        o << "        while (r.remaining() > end_mark) {\n";
        o << "          " << read_value(f, m + ".emplace_back()", fail, "budget") << "\n";
        o << "        }\n";
        o << "        if (r.remaining() != end_mark) { d::fail(r, \"delimited length exceeded\"); " << fail
          << " }\n";
        o << "        return true;\n";
        o << "      }\n";
        o << "      if (!d::expect_wire_type(r, wire_type, " << wt << ")) " << fail << "\n";
        o << "      " << read_value(f, m + ".emplace_back()", fail, "budget") << "\n";
        o << "      return true;\n";
      }
    } else if (oneof) {
      const std::string om = "this->" + ident(oneof->name());
      const std::string idx = std::to_string(alt_index(f));
      o << "      if (!d::expect_wire_type(r, wire_type, " << wt << ")) " << fail << "\n";
      if (is_message(f)) {
        o << "      if (!d::check_budget(r, budget)) " << fail << "\n";
        o << "      if (" << om << " && " << om << "->value.index() == " << idx << ") {\n";
        o << "        if (!d::merge_nested(std::get<" << idx << ">(" << om << "->value).value, r, budget - 1)) "
          << fail << "\n";
        o << "        return true;\n";
        o << "      }\n";
        o << "      " << alt_type(f) << " alt;\n";
        o << "      if (!d::merge_nested(alt.value, r, budget - 1)) " << fail << "\n";
        o << "      " << om << ".emplace(std::move(alt));\n";
      } else if (f->type() == FieldDescriptor::TYPE_STRING) {
        o << "      if (" << om << " && " << om << "->value.index() == " << idx << ") {\n";
        o << "        " << read_value(f, "std::get<" + idx + ">(" + om + "->value).value", fail, "budget") << "\n";
        o << "        return true;\n";
        o << "      }\n";
        o << "      " << alt_type(f) << " alt;\n";
        o << "      " << read_value(f, "alt.value", fail, "budget") << "\n";
        o << "      " << om << ".emplace(std::move(alt));\n";
      } else {
        o << "      " << alt_type(f) << " alt;\n";
        o << "      " << read_value(f, "alt.value", fail, "budget") << "\n";
        o << "      " << om << ".emplace(std::move(alt));\n";
      }
      o << "      return true;\n";
    } else if (is_message(f)) {
      o << "      if (!d::expect_wire_type(r, wire_type, 2)) " << fail << "\n";
      o << "      if (!d::check_budget(r, budget)) " << fail << "\n";
      o << "      if (!" << m << ") " << m << ".emplace();\n";
      o << "      if (!d::merge_nested(*" << m << ", r, budget - 1)) " << fail << "\n";
      o << "      return true;\n";
    } else if (f->has_presence()) {
      o << "      if (!d::expect_wire_type(r, wire_type, " << wt << ")) " << fail << "\n";
      o << "      " << read_value(f, "(" + m + ".emplace())", fail, "budget") << "\n";
      o << "      return true;\n";
    } else {
      o << "      if (!d::expect_wire_type(r, wire_type, " << wt << ")) " << fail << "\n";
      o << "      " << read_value(f, m, fail, "budget") << "\n";
      o << "      return true;\n";
    }
    o << "    }\n";
  }
  o << "    default:\n";
  o << "      return d::skip_field(r, field, wire_type, budget);\n";
  o << "  }\n}\n\n";
}

void gen_render(Out& o, const Descriptor* d) {
  const std::string q = qualified(d).substr(2);
  o << "void " << q << "::jov_render(d::Renderer& w) const {\n";
  if (is_empty_message(d)) {
    o << "  w.raw(\"()\");\n}\n\n";
    return;
  }
  if (d->field_count() == 0) {
    o << "  w.raw(\"" << type_name(d) << "\");\n}\n\n";
    return;
  }
  o << "  w.begin_struct(\"" << type_name(d) << "\");\n";
  const bool redact_secret = d->full_name() == "remote.Hostbound.Handshake";
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (in_real_oneof(f)) continue;
    const std::string m = "this->" + ident(f->name());
    o << "  w.field(\"" << f->name() << "\");\n";
    if (redact_secret && f->name() == "secret") {
      o << "  w.str(\"** redacted **\");\n";
    } else if (f->is_map()) {
      const FieldDescriptor* kf = f->message_type()->map_key();
      const FieldDescriptor* vf = f->message_type()->map_value();
      o << "  w.begin_map();\n";
      o << "  for (const auto& [k, v] : " << m << ") { w.item(); " << render_value(kf, "k")
        << " w.map_colon(); " << render_value(vf, "v") << " }\n";
      o << "  w.end_map();\n";
    } else if (f->is_repeated()) {
      o << "  w.begin_list();\n";
      o << "  for (const auto& e : " << m << ") { w.item(); " << render_value(f, "e") << " }\n";
      o << "  w.end_list();\n";
    } else if (is_message(f) || f->has_presence()) {
      o << "  if (" << m << ") { w.begin_tuple(\"Some\"); " << render_value(f, "(*" + m + ")")
        << " w.end_tuple(); } else { w.none(); }\n";
    } else {
      o << "  " << render_value(f, m) << "\n";
    }
  }
  for (int i = 0; i < d->real_oneof_decl_count(); ++i) {
    const OneofDescriptor* oneof = d->oneof_decl(i);
    const std::string m = "this->" + ident(oneof->name());
    o << "  w.field(\"" << oneof->name() << "\");\n";
    o << "  if (!" << m << ") {\n    w.none();\n  } else {\n";
    o << "    w.begin_tuple(\"Some\");\n";
    o << "    switch (" << m << "->value.index()) {\n";
    for (int j = 0; j < oneof->field_count(); ++j) {
      const FieldDescriptor* f = oneof->field(j);
      o << "      case " << std::to_string(j) << ": w.begin_tuple(\"" << variant_label(f->name()) << "\"); "
        << render_value(f, "std::get<" + std::to_string(j) + ">(" + m + "->value).value")
        << " w.end_tuple(); break;\n";
    }
    o << "      default: break;\n    }\n";
    o << "    w.end_tuple();\n  }\n";
  }
  o << "  w.end_struct();\n}\n\n";
}

void gen_message_defs(Out& o, const Descriptor* d) {
  const std::string q = qualified(d).substr(2);
  const std::string name = type_name(d);
  gen_encoded_len(o, d);
  gen_write(o, d);
  gen_merge_field(o, d);
  gen_render(o, d);
  o << "void " << q << "::encode(std::vector<std::uint8_t>& buf) const { d::encode_append(*this, buf); }\n\n";
  o << "std::vector<std::uint8_t> " << q << "::encode_to_vec() const {\n"
    << "  std::vector<std::uint8_t> buf;\n  d::encode_append(*this, buf);\n  return buf;\n}\n\n";
  o << "std::expected<" << q << ", ::jov_proto::ProtoDecodeError> " << q
    << "::decode(std::span<const std::uint8_t> bytes) {\n"
    << "  return d::decode_message<" << name << ">(bytes);\n}\n\n";
  o << "std::expected<void, ::jov_proto::ProtoDecodeError> " << q
    << "::merge(std::span<const std::uint8_t> bytes) {\n"
    << "  return d::merge_message(*this, bytes);\n}\n\n";
  o << "bool " << q << "::operator==(const " << name << "&) const = default;\n\n";
}

std::string gen_source(const FileDescriptor* file) {
  Out o;
  o << "// Generated by protoc-gen-jov from " << file->name() << ". Do not edit.\n";
  o << "#include \"" << header_path(file) << "\"\n\n";
  o << "#include \"jov_proto/detail/render.hpp\"\n";
  o << "#include \"jov_proto/detail/wire.hpp\"\n\n";
  o << "namespace d = ::jov_proto::detail;\n\n";
  for (auto* e : file_enums(file)) gen_enum_defs(o, e);
  for (auto* m : file_messages(file)) gen_message_defs(o, m);
  return o.text();
}

std::string gen_registry(const std::vector<const FileDescriptor*>& files) {
  Out o;
  o << "// Generated by protoc-gen-jov. Do not edit.\n";
  o << "#include \"jov_proto/registry.hpp\"\n\n";
  for (auto* f : files) o << "#include \"" << header_path(f) << "\"\n";
  o << "\nnamespace jov_proto::registry {\n\n";
  o << "std::span<const MessageEntry> messages() {\n";
  o << "  static const MessageEntry entries[] = {\n";
  for (auto* f : files) {
    for (auto* m : file_messages(f)) {
      o << "      entry<" << qualified(m) << ">(),\n";
    }
  }
  o << "  };\n  return entries;\n}\n\n";
  o << "std::span<const EnumEntry> enums() {\n";
  o << "  static const EnumEntry entries[] = {\n";
  for (auto* f : files) {
    for (auto* e : file_enums(f)) {
      o << "      {\"" << e->full_name() << "\", [](std::int32_t v) { return " << enum_outer_ns(e)
        << "::enum_label(static_cast<" << qualified(e) << ">(v)); }, [](std::int32_t v) { return "
        << enum_outer_ns(e) << "::enum_name(static_cast<" << qualified(e) << ">(v)); }},\n";
    }
  }
  o << "  };\n  return entries;\n}\n\n";
  o << "}  // namespace jov_proto::registry\n";
  return o.text();
}

class Generator : public pb::compiler::CodeGenerator {
 public:
  bool Generate(const FileDescriptor* file, const std::string& parameter,
                pb::compiler::GeneratorContext* ctx, std::string* error) const override {
    return GenerateAll({file}, parameter, ctx, error);
  }

  bool GenerateAll(const std::vector<const FileDescriptor*>& files, const std::string& parameter,
                   pb::compiler::GeneratorContext* ctx, std::string* error) const override {
    try {
      return generate_all(files, parameter, ctx, error);
    } catch (const std::exception& e) {
      *error = e.what();
      return false;
    }
  }

  bool generate_all(const std::vector<const FileDescriptor*>& files, const std::string& parameter,
                    pb::compiler::GeneratorContext* ctx, std::string* error) const {
    for (auto* file : files) {
      if (file->syntax() != FileDescriptor::SYNTAX_PROTO3) {
        *error = file->name() + ": only proto3 files are supported";
        return false;
      }
      std::string problem;
      const std::string header = gen_header(file, problem);
      if (!problem.empty()) {
        *error = problem;
        return false;
      }
      emit_file(ctx, header_path(file), header);
      emit_file(ctx, "jov_proto/proto/" + file_stem(file) + ".cpp", gen_source(file));
    }
    if (parameter == "registry") emit_file(ctx, "jov_proto/proto/registry.cpp", gen_registry(files));
    return true;
  }

  bool HasGenerateAll() const override { return true; }

  std::uint64_t GetSupportedFeatures() const override { return FEATURE_PROTO3_OPTIONAL; }
};

}  // namespace

int main(int argc, char* argv[]) {
  Generator generator;
  return pb::compiler::PluginMain(argc, argv, &generator);
}
