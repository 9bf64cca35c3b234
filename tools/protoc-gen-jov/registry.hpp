// Registry: a table of every message and enum of the schema, for tests and tools.
#pragma once

#include <google/protobuf/descriptor.h>

#include <string>
#include <vector>

namespace protoc_gen_jov {

std::string gen_registry(const std::vector<const google::protobuf::FileDescriptor*>& files);

}  // namespace protoc_gen_jov
