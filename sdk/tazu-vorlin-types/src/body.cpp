#include "tazu_vorlin_types/body.hpp"

#include <cstdio>

#include "tazu_vorlin_types/fatal.hpp"

namespace tazu_vorlin_types::body {

bool debug_fmt(debug_render::Formatter& f, const Bytes& b) {
  std::string out = "b\"";
  for (unsigned char c : b.view()) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          out.push_back(static_cast<char>(c));
        } else {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        }
    }
  }
  out += '"';
  return f.write(out);
}

SdkBody SdkBody::from_bytes(Bytes bytes) {
  auto rebuild = std::make_shared<const Rebuild>([bytes]() -> Inner { return Once{bytes}; });
  return SdkBody(Once{bytes}, std::move(rebuild), bytes);
}

SdkBody SdkBody::empty() {
  auto rebuild = std::make_shared<const Rebuild>([]() -> Inner { return Once{std::nullopt}; });
  return SdkBody(Once{std::nullopt}, std::move(rebuild), Bytes());
}

SdkBody SdkBody::taken() { return SdkBody(Taken{}, nullptr, std::nullopt); }

SdkBody SdkBody::from_stream(std::unique_ptr<BodyStream> stream) {
  return SdkBody(BoxBody{std::move(stream)}, nullptr, std::nullopt);
}

SdkBody SdkBody::retryable(std::shared_ptr<const MakeBody> make) {
  SdkBody first = (*make)();
  auto rebuild =
      std::make_shared<const Rebuild>([make]() -> Inner { return std::move((*make)().inner_); });
  return SdkBody(std::move(first.inner_), std::move(rebuild), std::nullopt);
}

PollData SdkBody::poll_next(PollContext& cx) {
  if (auto* once = std::get_if<Once>(&inner_)) {
    std::optional<Bytes> bytes = std::exchange(once->bytes, std::nullopt);
    if (!bytes || bytes->empty()) return End{};
    return std::move(*bytes);
  }
  if (auto* boxed = std::get_if<BoxBody>(&inner_)) return boxed->stream->poll_data(cx);
  return error::box_message("A `Taken` body should never be polled");
}

PollTrailers SdkBody::poll_next_trailers(PollContext& cx) {
  if (std::holds_alternative<Once>(inner_)) return std::optional<Trailers>{};
  if (auto* boxed = std::get_if<BoxBody>(&inner_)) return boxed->stream->poll_trailers(cx);
  return error::box_message("A `Taken` body should never be polled for trailers");
}

PollFrame SdkBody::poll_frame(PollContext& cx) {
  PollData data = poll_next(cx);
  if (std::holds_alternative<Pending>(data)) return Pending{};
  if (auto* chunk = std::get_if<Bytes>(&data)) return DataFrame{std::move(*chunk)};
  if (auto* err = std::get_if<error::BoxError>(&data)) return std::move(*err);
  PollTrailers trailers = poll_next_trailers(cx);
  if (std::holds_alternative<Pending>(trailers)) return Pending{};
  if (auto* err = std::get_if<error::BoxError>(&trailers)) return std::move(*err);
  auto& maybe = std::get<std::optional<Trailers>>(trailers);
  if (!maybe) return End{};
  return TrailersFrame{std::move(*maybe)};
}

bool SdkBody::is_end_stream() const {
  if (const auto* once = std::get_if<Once>(&inner_)) return !once->bytes || once->bytes->empty();
  if (const auto* boxed = std::get_if<BoxBody>(&inner_)) return boxed->stream->is_end_stream();
  return true;
}

SizeHint SdkBody::size_hint() const {
  if (const auto* once = std::get_if<Once>(&inner_))
    return SizeHint::exact(once->bytes ? once->bytes->size() : 0);
  if (const auto* boxed = std::get_if<BoxBody>(&inner_)) {
    SizeHint hint = boxed->stream->size_hint();
    // A stream whose upper bound is below its lower bound breaks the interface's contract.
    if (hint.upper && *hint.upper < hint.lower)
      fatal_assertion("size hint upper bound below lower bound");
    return hint;
  }
  return SizeHint::exact(0);
}

std::optional<std::string_view> SdkBody::bytes() const {
  if (const auto* once = std::get_if<Once>(&inner_)) {
    return once->bytes ? once->bytes->view() : std::string_view{};
  }
  return std::nullopt;
}

std::optional<SdkBody> SdkBody::try_clone() const {
  if (!rebuild_) return std::nullopt;
  return SdkBody((*rebuild_)(), rebuild_, contents_);
}

SdkBody SdkBody::map_preserve_contents(std::shared_ptr<const MapBody> map) && {
  std::optional<Bytes> contents = contents_;
  SdkBody mapped = [&]() {
    if (!is_retryable()) return (*map)(std::move(*this));
    auto source = std::make_shared<const SdkBody>(std::move(*this));
    auto make = std::make_shared<const MakeBody>([source, map]() {
      auto fresh = source->try_clone();
      if (!fresh) fatal_assertion("retryable body can be cloned");
      return (*map)(std::move(*fresh));
    });
    return retryable(std::move(make));
  }();
  mapped.contents_ = std::move(contents);
  return mapped;
}

bool debug_fmt(debug_render::Formatter& f, const SdkBody& b) {
  return f.debug_struct("SdkBody")
      .field("inner", debug_render::With{[&b](debug_render::Formatter& inner) {
               if (const auto* once = std::get_if<SdkBody::Once>(&b.inner_)) {
                 return inner.debug_tuple("Once").field(once->bytes).finish();
               }
               return inner.write(std::holds_alternative<SdkBody::BoxBody>(b.inner_) ? "BoxBody"
                                                                                     : "Taken");
             }})
      .field("retryable", b.is_retryable())
      .finish();
}

bool BodyKind::fmt(debug_render::Formatter& f) const {
  const SdkBody& b = body;
  const char* kind = std::holds_alternative<SdkBody::Once>(b.inner_)      ? "Once"
                     : std::holds_alternative<SdkBody::BoxBody>(b.inner_) ? "BoxBody"
                                                                          : "Taken";
  return f.debug_struct("SdkBody")
      .field("inner", debug_render::Verbatim{kind})
      .field("retryable", b.is_retryable())
      .finish();
}

}  // namespace tazu_vorlin_types::body

namespace tazu_vorlin_types::byte_stream::error {

bool Error::fmt_display(debug_render::Formatter& f) const {
  switch (kind_.index()) {
    case 0:
      return f.write("offset must be less than or equal to file size but was greater than");
    case 1:
      return f.write("`Length::Exact` was larger than file size minus read offset");
    case 2:
      return f.write("IO error");
    default:
      return f.write("streaming error");
  }
}

bool Error::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("Error")
      .field(
          "kind", debug_render::With{[this](debug_render::Formatter& inner) {
            switch (kind_.index()) {
              case 0:
                return inner.write("OffsetLargerThanFileSize");
              case 1:
                return inner.write("LengthLargerThanFileSizeMinusReadOffset");
              case 2:
                return inner.debug_tuple("IoError").field(std::get<IoError>(kind_).source).finish();
              default:
                return inner.debug_tuple("StreamingError")
                    .field(std::get<StreamingError>(kind_).source)
                    .finish();
            }
          }})
      .finish();
}

const tazu_vorlin_types::error::ErrorObject* Error::source() const {
  if (const auto* io = std::get_if<IoError>(&kind_)) return io->source.get();
  if (const auto* s = std::get_if<StreamingError>(&kind_)) return s->source.get();
  return nullptr;
}

tazu_vorlin_types::error::BoxError Error::into_source() && {
  if (auto* io = std::get_if<IoError>(&kind_)) return std::move(io->source);
  if (auto* s = std::get_if<StreamingError>(&kind_)) return std::move(s->source);
  return nullptr;
}

}  // namespace tazu_vorlin_types::byte_stream::error
