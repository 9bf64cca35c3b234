#include "tazu_client_frame/error.hpp"

namespace tazu_client_frame {

bool write_exception_display(debug_render::Formatter& f, std::string_view name,
                             const std::optional<std::string>& message) {
  if (!f.write(name)) return false;
  if (!message) return true;
  return f.write(": ") && f.write(*message);
}

bool write_unhandled_display(debug_render::Formatter& f, const Unhandled& u) {
  if (!u.meta.code()) return f.write("unhandled error");
  return f.write("unhandled error (") && f.write(*u.meta.code()) && f.write(")");
}

}  // namespace tazu_client_frame
