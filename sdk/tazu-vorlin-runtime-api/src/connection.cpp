/*
 * Implements connection metadata and the slot through which it is captured. A retriever is stored
 * in a slot guarded by a mutex, and get() runs it on demand to obtain metadata, whose poison()
 * logs and then calls the stored function.
 */
#include "tazu_vorlin_runtime_api/client/connection.hpp"

#include "tazu_vorlin_types/fatal.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime_api::client::connection {

namespace {
constexpr const char* kTarget = "tazu_vorlin_runtime_api::client::connection";
}

bool debug_fmt(debug_render::Formatter& f, const SocketAddr& a) {
  // A colon in the address marks IPv6, which needs brackets to keep the port apart: "::1" with
  // port 443 gives "[::1]:443".
  const bool v6 = a.ip.find(':') != std::string::npos;
  return f.write(v6 ? "[" : "") && f.write(a.ip) && f.write(v6 ? "]:" : ":") &&
         f.write(std::to_string(a.port));
}

void ConnectionMetadata::poison() const {
  tazu_vorlin_types::tracing::emit(
      {tazu_vorlin_types::tracing::Level::Info,
       kTarget,
       "Connection encountered an issue and should not be re-used. Marking it for closure",
       {{"see_for_more_info", "docs/ARCHITECTURE.md#sdk-connection-poisoning"}}});
  (*poison_fn_)();
}

bool debug_fmt(debug_render::Formatter& f, const ConnectionMetadata& m) {
  return f.debug_struct("VorlinConnection")
      .field("is_proxied", m.is_proxied_)
      .field("remote_addr", m.remote_addr_)
      .field("local_addr", m.local_addr_)
      .finish();
}

ConnectionMetadata ConnectionMetadataBuilder::build() const {
  // Aborts instead of returning an error, so a missing field counts as a programming mistake.
  if (!is_proxied_)
    tazu_vorlin_types::fatal_assertion("is_proxied should be set for ConnectionMetadata");
  if (!poison_fn_)
    tazu_vorlin_types::fatal_assertion("poison_fn should be set for ConnectionMetadata");
  return ConnectionMetadata(*is_proxied_, remote_addr_, local_addr_, poison_fn_);
}

void CaptureVorlinConnection::set_connection_retriever(Retriever retriever) const {
  auto boxed = std::make_unique<Retriever>(std::move(retriever));
  // Declared outside the locked block so that the replaced retriever, with whatever it captured,
  // is destroyed after the mutex is released.
  std::unique_ptr<Retriever> old;
  {
    std::lock_guard lock(slot_->mutex);
    old = std::exchange(slot_->retriever, std::move(boxed));
  }
}

std::optional<ConnectionMetadata> CaptureVorlinConnection::get() const {
  std::lock_guard lock(slot_->mutex);
  // Runs under the lock, so the retriever cannot be replaced mid-call; it must not call back into
  // the same capture.
  if (slot_->retriever) return (*slot_->retriever)();
  tazu_vorlin_types::tracing::emit({tazu_vorlin_types::tracing::Level::Debug,
                                    kTarget,
                                    "no loader was set on the CaptureVorlinConnection",
                                    {}});
  return std::nullopt;
}

}  // namespace tazu_vorlin_runtime_api::client::connection
