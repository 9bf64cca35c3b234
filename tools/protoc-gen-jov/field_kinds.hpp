// Field kinds: what each kind of schema field is in the records, on the wire and in the
// renderings, as pieces of generated code.
#pragma once

#include <google/protobuf/descriptor.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace protoc_gen_jov {

namespace pb = google::protobuf;
using pb::Descriptor;
using pb::EnumDescriptor;
using pb::FieldDescriptor;
using pb::FileDescriptor;
using pb::OneofDescriptor;

std::uint32_t wire_type_of(const FieldDescriptor* f);
bool is_message(const FieldDescriptor* f);
// The message without fields that carries no value in the records.
bool is_empty_message(const Descriptor* d);
bool in_real_oneof(const FieldDescriptor* f);
// What the codec and renderings name a oneof in error contexts.
std::string oneof_context_name(const OneofDescriptor* o);
// The C++ type of one value of `f`, and the record member that holds the field.
std::string value_type(const FieldDescriptor* f);
std::string member_type(const FieldDescriptor* f);
std::string default_init(const FieldDescriptor* f);
// The varint payload of a value expression.
std::string varint_expr(const FieldDescriptor* f, const std::string& v);
// Payload size of a non-message value.
std::string payload_size(const FieldDescriptor* f, const std::string& v);
std::string write_payload(const FieldDescriptor* f, const std::string& v);
std::vector<std::uint8_t> key_bytes(std::uint32_t number, std::uint32_t wire_type);
std::string write_key(std::uint32_t number, std::uint32_t wire_type);
std::size_t key_size(std::uint32_t number);
// Statements that read one value of `f` (already wire-type-checked) into `target`;
// `on_fail` is the statement run when the read fails.
std::string read_value(const FieldDescriptor* f, const std::string& target,
                       const std::string& on_fail, const std::string& budget);
// The expression a rendering shows for value `v` of field `f`.
std::string render_expr(const FieldDescriptor* f, const std::string& v);

}  // namespace protoc_gen_jov
