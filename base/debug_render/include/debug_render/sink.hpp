// Where renderings go, and how they are laid out: the small part of debug_render that
// headers of rendered types need (debug_render.hpp has the rest).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace debug_render {

// Where rendered text goes. `write` returns false to refuse the text.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool write(std::string_view text) = 0;
};

// Appends to a std::string; never refuses.
class StringSink final : public Sink {
 public:
  explicit StringSink(std::string& out) : out_(&out) {}
  bool write(std::string_view text) override {
    out_->append(text);
    return true;
  }

 private:
  std::string* out_;
};

// How integers are written: decimal, or the hexadecimal digits of their two's-complement
// bits (a 32-bit -1 is ffffffff), after "0x" in the alternate form.
enum class IntegerMode : std::uint8_t { Decimal, LowerHex, UpperHex };

struct Options {
  bool alternate = false;
  IntegerMode integers = IntegerMode::Decimal;
};

class Formatter;

}  // namespace debug_render
