// The file requests: read, write and append a file, list and create a folder, read a link.
// Paths are the page's own (file_path.hpp); the work runs on the blocking pool through the
// context's file system, and a failure is answered with the system's message.
#include "handlers.hpp"
#include "jov_desktop_api/file_path.hpp"
#include "jov_os_shim/utf8.hpp"

namespace jov_desktop_api::files {

namespace {
namespace jov = jov_proto::proto::jov;

// The text with a leading "~" (alone or before "/") replaced by the home folder.
std::string expand_tilde(const std::string& text, const jov_os_shim::env::Env& env) {
  if (text.empty() || text[0] != '~' || (text.size() > 1 && text[1] != '/')) return text;
  auto home = env.home();
  if (!home || jov_os_shim::utf8::validate(home->native())) return text;
  return home->native() + text.substr(1);
}
}  // namespace

std::filesystem::path resolve(const jov::FilePath& file_path, const jov_os_shim::env::Env& env) {
  const bool expand = file_path.expand_tilde_in_path.value_or(false);
  auto part = [&](const std::string& text) {
    return std::filesystem::path(expand ? expand_tilde(text, env) : text);
  };
  if (!file_path.relative_to) return part(file_path.path);
  return part(*file_path.relative_to) / part(file_path.path);
}

}  // namespace jov_desktop_api::files

namespace jov_desktop::request::handlers {

namespace {

using Submessage = jov::client_originated_message::Submessage;
using jov_os_shim::IoError;

Result io_error(const IoError& error) { return failure(error.display()); }
Result no_path() { return failure("No path provided"); }

std::filesystem::path path_of(const ApiContext& c, const jov::FilePath& file_path) {
  return jov_desktop_api::files::resolve(file_path, c.ctx.env());
}

// The largest file a page may read: the answer holds it whole, and a file whose size the
// system does not report (/proc) would otherwise be read without end.
constexpr std::size_t kMaxReadFileBytes = 32u << 20;

Result read_file(const ApiContext& c, const jov::ReadFileRequest& request) {
  if (!request.path) return no_path();
  const auto path = path_of(c, *request.path);
  jov::ReadFileResponse response;
  using Type = jov::read_file_response::Type;
  if (request.is_binary_file.value_or(false)) {
    auto bytes = c.ctx.fs().read(path, kMaxReadFileBytes);
    if (!bytes) return io_error(bytes.error());
    response.type = Type(Type::Data{std::move(*bytes)});
  } else {
    auto text = c.ctx.fs().read_to_string(path, kMaxReadFileBytes);
    if (!text) return io_error(text.error());
    response.type = Type(Type::Text{std::move(*text)});
  }
  return Answer(Answer::ReadFileResponse{std::move(response)});
}

// The content of a write or append request: its text or its bytes, nothing when absent.
template <class Data>
std::string_view content_of(const std::optional<Data>& data) {
  if (!data) return {};
  if (auto* text = std::get_if<typename Data::Text>(&data->value)) return text->value;
  const auto& bytes = std::get<typename Data::Binary>(data->value).value;
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

template <class R>
Result write_file(const ApiContext& c, const R& request, bool append) {
  if (!request.path) return no_path();
  const auto path = path_of(c, *request.path);
  const auto content = content_of(request.data);
  auto written = append ? c.ctx.fs().append_to(path, content) : c.ctx.fs().write(path, content);
  if (!written) return io_error(written.error());
  return std::nullopt;
}

Result contents_of_directory(const ApiContext& c, const jov::ContentsOfDirectoryRequest& request) {
  if (!request.directory) return no_path();
  auto names = c.ctx.fs().read_dir(path_of(c, *request.directory));
  if (!names) return io_error(names.error());
  jov::ContentsOfDirectoryResponse response;
  response.file_names = std::move(*names);
  return Answer(Answer::ContentsOfDirectoryResponse{std::move(response)});
}

Result create_directory(const ApiContext& c, const jov::CreateDirectoryRequest& request) {
  if (!request.path) return no_path();
  const auto path = path_of(c, *request.path);
  auto created = request.recursive.value_or(false) ? c.ctx.fs().create_dir_all(path)
                                                   : c.ctx.fs().create_dir(path);
  if (!created) return io_error(created.error());
  return std::nullopt;
}

Result destination_of_symbolic_link(const ApiContext& c,
                                    const jov::DestinationOfSymbolicLinkRequest& request) {
  if (!request.path) return no_path();
  auto target = c.ctx.fs().read_link(path_of(c, *request.path));
  if (!target) return io_error(target.error());
  jov::FilePath destination;
  destination.path = target->native();
  jov::DestinationOfSymbolicLinkResponse response;
  response.destination = std::move(destination);
  return Answer(Answer::DestinationOfSymbolicLinkResponse{std::move(response)});
}

}  // namespace

Registered register_files(RequestTable& table) {
  using S = Submessage;
  return first_refusal({
      add_blocking<S::ReadFileRequest>(table, &read_file),
      add_blocking<S::WriteFileRequest>(table,
                                        [](const ApiContext& c, const jov::WriteFileRequest& r) {
                                          return write_file(c, r, false);
                                        }),
      add_blocking<S::AppendToFileRequest>(
          table, [](const ApiContext& c,
                    const jov::AppendToFileRequest& r) { return write_file(c, r, true); }),
      add_blocking<S::ContentsOfDirectoryRequest>(table, &contents_of_directory),
      add_blocking<S::CreateDirectoryRequest>(table, &create_directory),
      add_blocking<S::DestinationOfSymbolicLinkRequest>(table, &destination_of_symbolic_link),
  });
}

}  // namespace jov_desktop::request::handlers
