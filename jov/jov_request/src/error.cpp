#include "jov_request/error.hpp"

#include "debug_render/debug_render.hpp"
#include "jov_request/durnhold.hpp"
#include "jov_request/request_client.hpp"
#include "jov_settings/error.hpp"
#include "jov_util/directories.hpp"

namespace jov_request::error {

Error Error::http(const request_client::ClientError& error) {
  return Error(Kind::Http, tazu_vorlin_types::error::display_text(error),
               debug_render::to_debug(error), nullptr);
}

Error Error::json(std::string reader_error) {
  std::string quoted = jov_os_shim::debug_quoted(reader_error);
  return Error(Kind::Json, std::move(reader_error), std::move(quoted), nullptr);
}

Error Error::io(jov_os_shim::IoError error) {
  auto source = std::make_shared<const jov_os_shim::IoError>(std::move(error));
  return Error(Kind::Io, source->display(), source->debug(), source);
}

Error Error::dir(const jov_util::directories::DirectoryError& error) {
  auto source = std::make_shared<const jov_util::directories::DirectoryError>(error);
  return Error(Kind::Dir, source->display(), source->debug(), source);
}

Error Error::settings(const jov_settings::error::Error& error) {
  auto source = std::make_shared<const jov_settings::error::Error>(error);
  return Error(Kind::Settings, source->display(), source->debug(), source);
}

Error Error::no_client() { return Error(Kind::NoClient, {}, {}, nullptr); }

Error Error::no_token() { return Error(Kind::NoToken, {}, {}, nullptr); }

Error Error::url_parse_error(std::string parser_error) {
  std::string quoted = jov_os_shim::debug_quoted(parser_error);
  return Error(Kind::UrlParseError, std::move(parser_error), std::move(quoted), nullptr);
}

Error Error::durnhold(durnhold::DurnholdError error) {
  auto source = std::make_shared<const durnhold::DurnholdError>(std::move(error));
  return Error(Kind::Durnhold, source->display(), source->debug(), source);
}

const durnhold::DurnholdError* Error::durnhold_error() const {
  return kind_ == Kind::Durnhold ? static_cast<const durnhold::DurnholdError*>(source_.get())
                                 : nullptr;
}

std::string Error::display() const {
  switch (kind_) {
    case Kind::Http:
      return "libcurl error: " + text_;
    case Kind::Json:
      return "nlohmann::json error: " + text_;
    case Kind::Io:
      return "Io error: " + text_;
    case Kind::Dir:
      return "Dir error: " + text_;
    case Kind::Settings:
      return "Settings error: " + text_;
    case Kind::NoClient:
      return "No client";
    case Kind::NoToken:
      return "No token";
    case Kind::UrlParseError:
      return "Url parse error: " + text_;
    case Kind::Durnhold:
      return "Durnhold error: " + text_;
  }
  return text_;
}

std::string Error::debug() const {
  static constexpr const char* kNames[] = {
      "Http", "Json", "Io", "Dir", "Settings", "NoClient", "NoToken", "UrlParseError", "Durnhold"};
  const std::string name = kNames[static_cast<int>(kind_)];
  if (kind_ == Kind::NoClient || kind_ == Kind::NoToken) return name;
  return name + "(" + payload_debug_ + ")";
}

}  // namespace jov_request::error
