/*
 * Collects the messages and enums of a schema file, puts the messages in an order that C++ can
 * compile, and writes finished text through the plugin's context. The collectors list a parent
 * before its nested types; declaration_order starts from that list and moves records behind the
 * ones they need. Its problems are reported through the error string while an order is still
 * returned, so callers must check the string before using the result.
 */
#include "output.hpp"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/printer.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "field_kinds.hpp"
#include "names.hpp"

namespace protoc_gen_jov {

void emit_file(pb::compiler::GeneratorContext* ctx, const std::string& name,
               const std::string& text) {
  std::unique_ptr<pb::io::ZeroCopyOutputStream> out(ctx->Open(name));
  // The printer is declared after the stream so that it is destroyed first, while the stream it
  // writes to still exists. WriteRaw does no variable substitution, so the delimiter never affects
  // the text.
  pb::io::Printer printer(out.get(), '\x01');
  printer.WriteRaw(text.data(), static_cast<int>(text.size()));
}

std::string file_stem(const FileDescriptor* f) {
  std::string n = f->name();
  const auto slash = n.rfind('/');
  if (slash != std::string::npos) n = n.substr(slash + 1);
  // "a/b/shell.proto" has become "shell.proto" by now and ends as "shell"; a bare ".proto" is
  // kept, since nothing would remain.
  if (n.size() > 6 && n.compare(n.size() - 6, 6, ".proto") == 0) n = n.substr(0, n.size() - 6);
  return n;
}

std::string header_path(const FileDescriptor* f) {
  return "jov_proto/proto/" + file_stem(f) + ".hpp";
}

void collect_messages(const Descriptor* d, std::vector<const Descriptor*>& out) {
  // Map entries are messages that protobuf makes up for map fields; they get no record of their
  // own.
  if (d->options().map_entry()) return;
  out.push_back(d);
  for (int i = 0; i < d->nested_type_count(); ++i) collect_messages(d->nested_type(i), out);
}

void collect_enums(const Descriptor* d, std::vector<const EnumDescriptor*>& out) {
  for (int i = 0; i < d->enum_type_count(); ++i) out.push_back(d->enum_type(i));
  for (int i = 0; i < d->nested_type_count(); ++i) collect_enums(d->nested_type(i), out);
}

std::vector<const Descriptor*> file_messages(const FileDescriptor* f) {
  std::vector<const Descriptor*> out;
  for (int i = 0; i < f->message_type_count(); ++i) collect_messages(f->message_type(i), out);
  return out;
}

std::vector<const EnumDescriptor*> file_enums(const FileDescriptor* f) {
  std::vector<const EnumDescriptor*> out;
  for (int i = 0; i < f->enum_type_count(); ++i) out.push_back(f->enum_type(i));
  for (int i = 0; i < f->message_type_count(); ++i) collect_enums(f->message_type(i), out);
  return out;
}

// Fields whose type must be complete where the record is declared.
std::vector<const Descriptor*> hard_dependencies(const Descriptor* d) {
  std::vector<const Descriptor*> out;
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    // Members of a oneof are among the fields too, and count because their alternatives hold the
    // value directly. Maps are repeated fields, so they are left out here.
    if (is_message(f) && !f->is_repeated()) out.push_back(f->message_type());
  }
  return out;
}

// Message order in which every record follows the records it holds by value.
std::vector<const Descriptor*> declaration_order(const FileDescriptor* file, std::string& error) {
  std::vector<const Descriptor*> order;
  std::map<const Descriptor*, int> state;  // 1 visiting, 2 done
  std::function<void(const Descriptor*)> visit = [&](const Descriptor* d) {
    // Imported records are complete already through the included header of their file.
    if (d->file() != file) return;
    if (state[d] == 2) return;
    // Meeting a record that is still being visited means the path has led back to it.
    if (state[d] == 1) {
      error = "message " + d->full_name() + " holds itself by value; not supported";
      return;
    }
    state[d] = 1;
    for (auto* dep : hard_dependencies(d)) visit(dep);
    // Records held in lists and maps come first too where that makes no cycle, so that
    // they are complete wherever they are used.
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* f = d->field(i);
      const Descriptor* element = nullptr;
      if (f->is_map() && is_message(f->message_type()->map_value())) {
        // The map's value type is taken, not its entry type, which has no record.
        element = f->message_type()->map_value()->message_type();
      } else if (f->is_repeated() && !f->is_map() && is_message(f)) {
        element = f->message_type();
      }
      // A record already being visited is skipped, so one that lists itself does not run into the
      // error above.
      if (element && state[element] == 0) visit(element);
    }
    state[d] = 2;
    // Added only after its dependencies, which places them earlier in the order.
    order.push_back(d);
  };
  for (auto* d : file_messages(file)) visit(d);
  return order;
}

std::string comment_of(const pb::SourceLocation& loc, const std::string& indent) {
  std::string text = loc.leading_comments;
  std::string out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // One leading space is dropped because the output adds its own; an empty line becomes a bare
    // "//".
    if (!line.empty() && line[0] == ' ') line = line.substr(1);
    out += indent + "//" + (line.empty() ? "" : " " + line) + "\n";
  }
  return out;
}

}  // namespace protoc_gen_jov
