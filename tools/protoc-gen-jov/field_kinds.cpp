#include "field_kinds.hpp"

#include <cstdio>

#include "names.hpp"

namespace protoc_gen_jov {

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
    case FieldDescriptor::TYPE_DOUBLE:
      return "double";
    case FieldDescriptor::TYPE_FLOAT:
      return "float";
    case FieldDescriptor::TYPE_INT64:
    case FieldDescriptor::TYPE_SINT64:
    case FieldDescriptor::TYPE_SFIXED64:
      return "std::int64_t";
    case FieldDescriptor::TYPE_UINT64:
    case FieldDescriptor::TYPE_FIXED64:
      return "std::uint64_t";
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_SINT32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_ENUM:
      return "std::int32_t";
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_FIXED32:
      return "std::uint32_t";
    case FieldDescriptor::TYPE_BOOL:
      return "bool";
    case FieldDescriptor::TYPE_STRING:
      return "std::string";
    case FieldDescriptor::TYPE_BYTES:
      return "::jov_proto::ByteString";
    case FieldDescriptor::TYPE_MESSAGE:
    case FieldDescriptor::TYPE_GROUP:
      return qualified(f->message_type());
  }
  return "void";
}

std::string default_init(const FieldDescriptor* f) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE:
    case FieldDescriptor::TYPE_GROUP:
      return "{}";
    case FieldDescriptor::TYPE_BOOL:
      return " = false";
    default:
      return " = 0";
  }
}

// The varint payload of a value expression.
std::string varint_expr(const FieldDescriptor* f, const std::string& v) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_ENUM:
      return "static_cast<std::uint64_t>(static_cast<std::int64_t>(" + v + "))";
    case FieldDescriptor::TYPE_INT64:
      return "static_cast<std::uint64_t>(" + v + ")";
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_UINT64:
      return "static_cast<std::uint64_t>(" + v + ")";
    case FieldDescriptor::TYPE_SINT32:
      return "d::zigzag_encode32(" + v + ")";
    case FieldDescriptor::TYPE_SINT64:
      return "d::zigzag_encode(" + v + ")";
    case FieldDescriptor::TYPE_BOOL:
      return "static_cast<std::uint64_t>(" + v + " ? 1 : 0)";
    default:
      return v;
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
    case 1:
      return "8";
    case 5:
      return "4";
    default:
      return "d::length_delimited_size(" + v + ".size())";
  }
}

std::string write_payload(const FieldDescriptor* f, const std::string& v) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_DOUBLE:
      return "p = d::write_double(p, " + v + ");";
    case FieldDescriptor::TYPE_FLOAT:
      return "p = d::write_float(p, " + v + ");";
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
      return "p = d::write_fixed64(p, static_cast<std::uint64_t>(" + v + "));";
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
      return "p = d::write_fixed32(p, static_cast<std::uint32_t>(" + v + "));";
    case FieldDescriptor::TYPE_BOOL:
      return "*p++ = " + v + " ? 1 : 0;";
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
      return "p = d::write_length_delimited(p, " + v + ".data(), " + v + ".size());";
    case FieldDescriptor::TYPE_MESSAGE:
      return "{ const std::size_t n = " + v +
             ".encoded_size(); p = d::write_varint(p, n); p = " + v + ".write_fields(p); }";
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_ENUM:
      return "p = d::write_varint_i32(p, " + v + ");";
    default:
      return "p = d::write_varint(p, " + varint_expr(f, v) + ");";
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
std::string read_value(const FieldDescriptor* f, const std::string& target,
                       const std::string& on_fail, const std::string& budget) {
  const std::string fail = " " + on_fail;
  switch (f->type()) {
    case FieldDescriptor::TYPE_DOUBLE:
      return "if (!d::read_double(r, " + target + "))" + fail;
    case FieldDescriptor::TYPE_FLOAT:
      return "if (!d::read_float(r, " + target + "))" + fail;
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
      return "{ std::uint64_t v = 0; if (!d::read_fixed64(r, v))" + fail + " " + target +
             " = static_cast<" + value_type(f) + ">(v); }";
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
      return "{ std::uint32_t v = 0; if (!d::read_fixed32(r, v))" + fail + " " + target +
             " = static_cast<" + value_type(f) + ">(v); }";
    case FieldDescriptor::TYPE_STRING:
      return "if (!d::read_string(r, " + target + "))" + fail;
    case FieldDescriptor::TYPE_BYTES:
      return "if (!d::read_bytes(r, " + target + "))" + fail;
    case FieldDescriptor::TYPE_MESSAGE:
      return "if (!d::check_budget(r, " + budget + ") || !d::decode_nested(" + target + ", r, " +
             budget + " - 1))" + fail;
    default: {
      std::string conv;
      switch (f->type()) {
        case FieldDescriptor::TYPE_INT32:
        case FieldDescriptor::TYPE_ENUM:
          conv = "static_cast<std::int32_t>(static_cast<std::uint32_t>(v))";
          break;
        case FieldDescriptor::TYPE_INT64:
          conv = "static_cast<std::int64_t>(v)";
          break;
        case FieldDescriptor::TYPE_UINT32:
          conv = "static_cast<std::uint32_t>(v)";
          break;
        case FieldDescriptor::TYPE_UINT64:
          conv = "v";
          break;
        case FieldDescriptor::TYPE_SINT32:
          conv = "d::zigzag_decode32(static_cast<std::uint32_t>(v))";
          break;
        case FieldDescriptor::TYPE_SINT64:
          conv = "d::zigzag_decode(v)";
          break;
        case FieldDescriptor::TYPE_BOOL:
          conv = "v != 0";
          break;
        default:
          conv = "v";
          break;
      }
      return "{ std::uint64_t v = 0; if (!d::read_varint(r, v))" + fail + " " + target + " = " +
             conv + "; }";
    }
  }
}

// The expression a rendering shows for value `v` of field `f`: the value itself, or for an
// enum-typed field (whose records hold the number) a view that renders the enum's labels.
std::string render_expr(const FieldDescriptor* f, const std::string& v) {
  if (f->type() != FieldDescriptor::TYPE_ENUM) return v;
  const std::string e = qualified(f->enum_type());
  if (f->is_repeated()) return "d::EnumList<" + e + ">{" + v + "}";
  if (f->has_presence() && f->real_containing_oneof() == nullptr)
    return "d::optional_enum<" + e + ">(" + v + ")";
  return "d::EnumValue<" + e + ">{" + v + "}";
}

bool is_empty_message(const Descriptor* d) { return d->full_name() == "jov_common.Empty"; }

bool in_real_oneof(const FieldDescriptor* f) { return f->real_containing_oneof() != nullptr; }

// What the codec and renderings name a oneof in error contexts.
std::string oneof_context_name(const OneofDescriptor* o) {
  if (o->containing_type()->full_name() == "local.LocalMessage" && o->name() == "type")
    return "r#type";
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

}  // namespace protoc_gen_jov
