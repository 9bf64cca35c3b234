#pragma once

// A UTF-8 text held in shared bytes: copies share the storage and nothing changes it. The
// event-stream message types name their headers with it.

#include <base_error/result.hpp>
#include <string>
#include <string_view>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/body.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_types::str_bytes {

// Bytes that are not UTF-8 (the position of the first bad byte); also the XML decoder's.
class Utf8Error final : public error::ErrorObject {
 public:
  explicit Utf8Error(std::size_t valid_up_to) : valid_up_to_(valid_up_to) {}
  std::size_t valid_up_to() const { return valid_up_to_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  std::size_t valid_up_to_;
};

class StrBytes {
 public:
  // A copy of a text; bytes that are not UTF-8 become U+FFFD (`try_from` refuses them
  // instead).
  explicit StrBytes(std::string text);
  explicit StrBytes(const char* text) : StrBytes(std::string(text)) {}
  // Bytes that hold UTF-8, shared without a copy; anything else is refused.
  static base_error::Result<StrBytes, Utf8Error> try_from(body::Bytes bytes);

  std::string_view as_str() const { return bytes_.view(); }
  const body::Bytes& as_bytes() const { return bytes_; }
  std::size_t len() const { return bytes_.size(); }
  bool is_empty() const { return bytes_.empty(); }

  friend bool operator==(const StrBytes& a, const StrBytes& b) { return a.bytes_ == b.bytes_; }

  // StrBytes { bytes: b"..." }
  friend bool debug_fmt(debug_render::Formatter& f, const StrBytes& s) {
    return f.debug_struct("StrBytes").field("bytes", s.bytes_).finish();
  }

 private:
  struct Checked {};
  StrBytes(Checked, body::Bytes bytes) : bytes_(std::move(bytes)) {}
  body::Bytes bytes_;
};

}  // namespace tazu_vorlin_types::str_bytes
