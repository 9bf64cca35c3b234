#include "header.hpp"

#include <set>
#include <stdexcept>

#include "field_kinds.hpp"
#include "names.hpp"
#include "output.hpp"

namespace protoc_gen_jov {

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
      throw std::runtime_error("choice " + oneof->full_name() +
                               " has a member named like the choice");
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
  o << "  friend bool operator==(const " << name << "&, const " << name << "&) = default;\n\n";
  o << "  // Used by debug_string and render_debug: the variant label and the member's value.\n";
  o << "  bool jov_render(::debug_render::Formatter& f) const;\n";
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
  o << "  std::size_t encoded_size() const;\n";
  o << "  std::size_t encoded_len() const { return encoded_size(); }\n";
  o << "  // Appends the encoding to `buf`.\n";
  o << "  void encode(std::vector<std::uint8_t>& buf) const;\n";
  o << "  std::vector<std::uint8_t> encode_to_vec() const;\n";
  o << "  [[nodiscard]] static ::base_error::Result<" << name
    << ", ::jov_proto::ProtoDecodeError> decode(\n"
    << "      std::span<const std::uint8_t> bytes);\n";
  o << "  // Reads `bytes` into this message; on failure keeps what was read before it.\n";
  o << "  [[nodiscard]] ::base_error::Result<void, ::jov_proto::ProtoDecodeError> "
       "merge(std::span<const "
       "std::uint8_t> bytes);\n\n";
  o << "  bool operator==(const " << name << "& other) const;\n\n";
  o << "  // Used by the generated code of enclosing messages.\n";
  o << "  std::uint8_t* write_fields(std::uint8_t* p) const;\n";
  o << "  bool decode_field(std::uint32_t field, std::uint32_t wire_type, "
       "::jov_proto::detail::Reader& r,\n"
    << "                       std::uint32_t budget);\n";
  o << "  bool jov_render(::debug_render::Formatter& f) const;\n";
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

}  // namespace protoc_gen_jov
