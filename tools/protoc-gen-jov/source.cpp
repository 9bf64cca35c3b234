#include "source.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <variant>

#include "field_kinds.hpp"
#include "names.hpp"
#include "output.hpp"

namespace protoc_gen_jov {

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
      o << "    case " << std::to_string(v->number()) << ": return " << cpp_string_literal(text)
        << ";\n";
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
  o << "std::size_t " << q << "::encoded_size() const {\n";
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
          o << "    { const std::size_t vn = v.encoded_size(); if (vn != 0) e += 1 + "
               "d::length_delimited_size(vn); }\n";
        } else {
          o << "    if (v != std::remove_cvref_t<decltype(v)>{}) e += 1 + " << payload_size(vf, "v")
            << ";\n";
        }
        o << "    n += " << ks << " + d::length_delimited_size(e);\n";
        o << "  }\n";
      } else if (f->is_repeated()) {
        if (wire_type_of(f) == 2) {
          if (is_message(f)) {
            o << "  for (const auto& e : " << m << ") n += " << ks
              << " + d::length_delimited_size(e.encoded_size());\n";
          } else {
            o << "  for (const auto& e : " << m << ") n += " << ks
              << " + d::length_delimited_size(e.size());\n";
          }
        } else {
          o << "  if (!" << m << ".empty()) {\n";
          o << "    std::size_t data = 0;\n";
          o << "    for (const auto& e : " << m << ") data += " << payload_size(f, "e") << ";\n";
          o << "    n += " << ks << " + d::length_delimited_size(data);\n";
          o << "  }\n";
        }
      } else if (is_message(f)) {
        o << "  if (" << m << ") n += " << ks << " + d::length_delimited_size(" << m
          << "->encoded_size());\n";
      } else if (f->has_presence()) {
        o << "  if (" << m << ") n += " << ks << " + " << payload_size(f, "(*" + m + ")") << ";\n";
      } else {
        std::string cond;
        switch (f->type()) {
          case FieldDescriptor::TYPE_STRING:
          case FieldDescriptor::TYPE_BYTES:
            cond = "!" + m + ".empty()";
            break;
          default:
            cond = m + " != 0";
            break;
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
          o << "d::length_delimited_size(" << v << ".encoded_size())";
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
  o << "std::uint8_t* " << q << "::write_fields(std::uint8_t* p) const {\n";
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
          o << "    const std::size_t vn = v.encoded_size();\n";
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
        o << "    if (has_k) { " << write_key(1, wire_type_of(kf)) << write_payload(kf, "k")
          << " }\n";
        if (is_message(vf)) {
          o << "    if (has_v) { " << write_key(2, 2)
            << "p = d::write_varint(p, vn); p = v.write_fields(p); }\n";
        } else {
          o << "    if (has_v) { " << write_key(2, wire_type_of(vf)) << write_payload(vf, "v")
            << " }\n";
        }
        o << "  }\n";
      } else if (f->is_repeated()) {
        if (wire_type_of(f) == 2) {
          o << "  for (const auto& e : " << m << ") { " << write_key(num, 2)
            << write_payload(f, "e") << " }\n";
        } else {
          o << "  if (!" << m << ".empty()) {\n";
          o << "    std::size_t data = 0;\n";
          o << "    for (const auto& e : " << m << ") data += " << payload_size(f, "e") << ";\n";
          o << "    " << write_key(num, 2) << "p = d::write_varint(p, data);\n";
          o << "    for (const auto& e : " << m << ") { " << write_payload(f, "e") << " }\n";
          o << "  }\n";
        }
      } else if (is_message(f) || f->has_presence()) {
        o << "  if (" << m << ") { " << write_key(num, wire_type_of(f))
          << write_payload(f, "(*" + m + ")") << " }\n";
      } else {
        std::string cond;
        switch (f->type()) {
          case FieldDescriptor::TYPE_STRING:
          case FieldDescriptor::TYPE_BYTES:
            cond = "!" + m + ".empty()";
            break;
          default:
            cond = m + " != 0";
            break;
        }
        o << "  if (" << cond << ") { " << write_key(num, wire_type_of(f)) << write_payload(f, m)
          << " }\n";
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
          << write_key(static_cast<std::uint32_t>(f->number()), wire_type_of(f))
          << write_payload(f, v) << " break; }\n";
      }
      o << "      default: break;\n    }\n  }\n";
    }
  }
  o << "  return p;\n}\n\n";
}

void gen_merge_field(Out& o, const Descriptor* d) {
  const std::string q = qualified(d).substr(2);
  const std::string label = type_name(d);
  o << "bool " << q
    << "::decode_field(std::uint32_t field, std::uint32_t wire_type, d::Reader& r,\n"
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
      o << "          if (!d::expect_wire_type(r, t, " << std::to_string(wire_type_of(kf)) << ")) "
        << fail << "\n";
      o << "          " << read_value(kf, "k", fail, "inner") << "\n";
      o << "        } else if (f == 2) {\n";
      o << "          if (!d::expect_wire_type(r, t, " << std::to_string(wire_type_of(vf)) << ")) "
        << fail << "\n";
      o << "          " << read_value(vf, "v", fail, "inner") << "\n";
      o << "        } else if (!d::skip_unknown_field(r, f, t, inner)) {\n";
      o << "          " << fail << "\n";
      o << "        }\n";
      o << "      }\n";
      o << "      if (r.remaining() != end_mark) { d::fail(r, \"delimited length exceeded\"); "
        << fail << " }\n";
      o << "      " << m << ".insert_or_assign(std::move(k), std::move(v));\n";
      o << "      return true;\n";
    } else if (f->is_repeated()) {
      if (wire_type_of(f) == 2) {
        o << "      if (!d::expect_wire_type(r, wire_type, 2)) " << fail << "\n";
        if (is_message(f)) {
          o << "      if (!d::check_budget(r, budget)) " << fail << "\n";
          o << "      if (!d::decode_nested(" << m << ".emplace_back(), r, budget - 1)) " << fail
            << "\n";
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
        o << "        if (r.remaining() != end_mark) { d::fail(r, \"delimited length exceeded\"); "
          << fail << " }\n";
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
        o << "        if (!d::decode_nested(std::get<" << idx << ">(" << om
          << "->value).value, r, budget - 1)) " << fail << "\n";
        o << "        return true;\n";
        o << "      }\n";
        o << "      " << alt_type(f) << " alt;\n";
        o << "      if (!d::decode_nested(alt.value, r, budget - 1)) " << fail << "\n";
        o << "      " << om << ".emplace(std::move(alt));\n";
      } else if (f->type() == FieldDescriptor::TYPE_STRING) {
        o << "      if (" << om << " && " << om << "->value.index() == " << idx << ") {\n";
        o << "        "
          << read_value(f, "std::get<" + idx + ">(" + om + "->value).value", fail, "budget")
          << "\n";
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
      o << "      if (!d::decode_nested(*" << m << ", r, budget - 1)) " << fail << "\n";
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
  o << "      return d::skip_unknown_field(r, field, wire_type, budget);\n";
  o << "  }\n}\n\n";
}

void gen_render(Out& o, const Descriptor* d) {
  const std::string q = qualified(d).substr(2);
  o << "bool " << q << "::jov_render(::debug_render::Formatter& f) const {\n";
  if (is_empty_message(d)) {
    o << "  return f.write(\"()\");\n}\n\n";
    return;
  }
  if (d->field_count() == 0) {
    o << "  return f.write(\"" << type_name(d) << "\");\n}\n\n";
    return;
  }
  o << "  auto s = f.debug_struct(\"" << type_name(d) << "\");\n";
  const bool redact_secret = d->full_name() == "remote.Hostbound.Handshake";
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (in_real_oneof(f)) continue;
    const std::string m = "this->" + ident(f->name());
    std::string value;
    if (redact_secret && f->name() == "secret") {
      value = "::debug_render::Quoted{\"** redacted **\"}";
    } else if (f->is_map()) {
      if (f->message_type()->map_key()->type() == FieldDescriptor::TYPE_ENUM ||
          f->message_type()->map_value()->type() == FieldDescriptor::TYPE_ENUM) {
        throw std::runtime_error("map " + f->full_name() + " of enum values: not supported");
      }
      value = m;
    } else {
      value = render_expr(f, m);
    }
    o << "  s.field(\"" << f->name() << "\", " << value << ");\n";
  }
  for (int i = 0; i < d->real_oneof_decl_count(); ++i) {
    const OneofDescriptor* oneof = d->oneof_decl(i);
    o << "  s.field(\"" << oneof->name() << "\", this->" << ident(oneof->name()) << ");\n";
  }
  o << "  return s.finish();\n}\n\n";
  for (int i = 0; i < d->real_oneof_decl_count(); ++i) {
    const OneofDescriptor* oneof = d->oneof_decl(i);
    o << "bool " << qualified(oneof).substr(2)
      << "::jov_render(::debug_render::Formatter& f) const {\n";
    o << "  switch (this->value.index()) {\n";
    for (int j = 0; j < oneof->field_count(); ++j) {
      const FieldDescriptor* f = oneof->field(j);
      o << "    case " << std::to_string(j) << ": return f.debug_tuple(\""
        << variant_label(f->name()) << "\").field("
        << render_expr(f, "std::get<" + std::to_string(j) + ">(this->value).value")
        << ").finish();\n";
    }
    o << "    default: return false;\n  }\n}\n\n";
  }
}

void gen_message_defs(Out& o, const Descriptor* d) {
  const std::string q = qualified(d).substr(2);
  const std::string name = type_name(d);
  gen_encoded_len(o, d);
  gen_write(o, d);
  gen_merge_field(o, d);
  gen_render(o, d);
  o << "void " << q
    << "::encode(std::vector<std::uint8_t>& buf) const { d::encode_append(*this, buf); }\n\n";
  o << "std::vector<std::uint8_t> " << q << "::encode_to_vec() const {\n"
    << "  std::vector<std::uint8_t> buf;\n  d::encode_append(*this, buf);\n  return buf;\n}\n\n";
  o << "::base_error::Result<" << q << ", ::jov_proto::ProtoDecodeError> " << q
    << "::decode(std::span<const std::uint8_t> bytes) {\n"
    << "  return d::decode_message<" << name << ">(bytes);\n}\n\n";
  o << "::base_error::Result<void, ::jov_proto::ProtoDecodeError> " << q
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

}  // namespace protoc_gen_jov
