// Naming rules: how schema names become C++ names and the labels of the debug renderings.
#pragma once

#include <google/protobuf/descriptor.h>

#include <set>
#include <string>
#include <vector>

namespace protoc_gen_jov {

namespace pb = google::protobuf;
using pb::Descriptor;
using pb::EnumDescriptor;
using pb::FieldDescriptor;
using pb::FileDescriptor;
using pb::OneofDescriptor;

// Splits an identifier into words: at underscores, before a capital that follows a
// lower-case letter or digit, and before the last capital of a run of capitals that is
// followed by a lower-case letter.
std::vector<std::string> split_words(const std::string& name);
// Each word with its first letter upper case and the rest lower case, joined.
std::string camel_words(const std::vector<std::string>& words);
// Type label: "OpenedSSHConnectionHook" -> "OpenedSshConnectionHook".
std::string upper_camel(const std::string& name);
// Variant label: cut at underscores only, "connect_to_ibus" -> "ConnectToIbus".
std::string variant_label(const std::string& field_name);
// "OpenedSSHConnectionHook" -> "opened_ssh_connection_hook".
std::string snake(const std::string& name);
// "DumpStateCommand" -> "DUMP_STATE_COMMAND".
std::string upper_snake(const std::string& name);
// Names that C++ or the C library claim.
const std::set<std::string>& cpp_keywords();
// A schema name usable as a C++ identifier: a claimed name gets a trailing underscore.
std::string ident(const std::string& name);
// Enum value label: the value's name without the prefix of its enum's own name in upper
// snake case, in upper camel case: ("NotificationType", "NOTIFICATION_TYPE_NOTIFY_ON_PROMPT")
// -> "NotifyOnPrompt".
std::string enum_value_label(const std::string& enum_name, const std::string& value_name);
std::string enum_value_label(const pb::EnumValueDescriptor* v);
// A C++ string literal of `s`.
std::string cpp_string_literal(const std::string& s);

// The namespace of a file's package, "::jov_proto::proto::jov_common".
std::string package_ns(const FileDescriptor* f);
std::string type_name(const Descriptor* d);
// Namespace that holds the nested types and choice types of `d`.
std::string inner_ns(const Descriptor* d);
// Namespace in which `d` itself is declared.
std::string outer_ns(const Descriptor* d);
std::string qualified(const Descriptor* d);
std::string enum_outer_ns(const EnumDescriptor* e);
std::string qualified(const EnumDescriptor* e);
std::string choice_name(const OneofDescriptor* o);
std::string qualified(const OneofDescriptor* o);

}  // namespace protoc_gen_jov
