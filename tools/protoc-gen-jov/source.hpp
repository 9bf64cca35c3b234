// Source: the codec, the decode-error contexts and the renderings of one schema file.
#pragma once

#include <google/protobuf/descriptor.h>

#include <string>
#include <vector>

namespace protoc_gen_jov {

std::string gen_source(const google::protobuf::FileDescriptor* file);

}  // namespace protoc_gen_jov
