// Output: the text being written, the files it goes to, the messages and enums of a file
// in the order the generated code needs them, and the comments carried over.
#pragma once

#include <google/protobuf/compiler/code_generator.h>
#include <google/protobuf/descriptor.h>

#include <string>
#include <vector>

namespace protoc_gen_jov {

namespace pb = google::protobuf;
using pb::Descriptor;
using pb::EnumDescriptor;
using pb::FieldDescriptor;
using pb::FileDescriptor;
using pb::OneofDescriptor;

class Out {
 public:
  Out& operator<<(const std::string& s) {
    text_ += s;
    return *this;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

void emit_file(pb::compiler::GeneratorContext* ctx, const std::string& name,
               const std::string& text);
std::string file_stem(const FileDescriptor* f);
std::string header_path(const FileDescriptor* f);
std::vector<const Descriptor*> file_messages(const FileDescriptor* f);
std::vector<const EnumDescriptor*> file_enums(const FileDescriptor* f);
// Message order in which every record follows the records it holds by value; `error` is
// set for a message that would hold itself by value.
std::vector<const Descriptor*> declaration_order(const FileDescriptor* file, std::string& error);

class NamespaceWriter {
 public:
  explicit NamespaceWriter(Out& out) : out_(out) {}
  ~NamespaceWriter() { enter(""); }

  // `ns` is "::jov_proto::proto::x::y".
  void enter(const std::string& ns) {
    if (ns == current_) return;
    if (!current_.empty()) out_ << "}  // namespace " << current_.substr(2) << "\n\n";
    current_ = ns;
    if (!current_.empty()) out_ << "namespace " << current_.substr(2) << " {\n\n";
  }

 private:
  Out& out_;
  std::string current_;
};

std::string comment_of(const pb::SourceLocation& loc, const std::string& indent);

template <class D>
std::string doc(const D* d, const std::string& indent) {
  pb::SourceLocation loc;
  if (!d->GetSourceLocation(&loc)) return "";
  return comment_of(loc, indent);
}

}  // namespace protoc_gen_jov
