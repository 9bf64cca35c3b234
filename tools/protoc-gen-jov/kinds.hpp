// Kinds: for every choice (oneof) of one schema file, the labels of its alternatives in the
// order of the choice's variant, so that code can key tables by the variant's index without
// including the records.
#pragma once

#include <google/protobuf/descriptor.h>

#include <string>

namespace protoc_gen_jov {

// The path of the kinds header of `file` ("jov_proto/proto/<stem>_kinds.hpp").
std::string kinds_path(const google::protobuf::FileDescriptor* file);
std::string gen_kinds(const google::protobuf::FileDescriptor* file);

}  // namespace protoc_gen_jov
