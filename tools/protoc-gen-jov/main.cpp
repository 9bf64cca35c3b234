// protoc-gen-jov: generates the plain message records of the schema with their exact
// protobuf codec, decode-error contexts and debug renderings.
//
// For every .proto file F it writes jov_proto/proto/F.hpp (records, enums, choice types;
// only standard headers and the small runtime header) and jov_proto/proto/F.cpp (codec
// and rendering), and jov_proto/proto/F_kinds.hpp (the labels of every choice's alternatives
// in variant order). With the parameter "registry" it also writes
// jov_proto/proto/registry.cpp, a table of every message and enum for tests and tools.

#include <google/protobuf/compiler/code_generator.h>
#include <google/protobuf/compiler/plugin.h>
#include <google/protobuf/descriptor.h>

#include <exception>
#include <string>
#include <vector>

#include "header.hpp"
#include "kinds.hpp"
#include "output.hpp"
#include "registry.hpp"
#include "source.hpp"

namespace pb = google::protobuf;
using pb::FileDescriptor;
using namespace protoc_gen_jov;

namespace {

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
      emit_file(ctx, kinds_path(file), gen_kinds(file));
    }
    if (parameter == "registry")
      emit_file(ctx, "jov_proto/proto/registry.cpp", gen_registry(files));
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
