// Header: the records, enums and choice types of one schema file.
#pragma once

#include <google/protobuf/descriptor.h>

#include <string>
#include <vector>

namespace protoc_gen_jov {

std::string gen_header(const google::protobuf::FileDescriptor* file, std::string& error);

}  // namespace protoc_gen_jov
