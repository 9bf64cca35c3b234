#pragma once

// A cell whose initializer runs at most once and may fail. Concurrent first readers wait
// for the one initializer (without blocking a thread). Once it has run, the cell holds
// either the value, shared by every reader, or the error: the first reader that finds the
// error takes it out, and every later reader gets the "already taken" error it supplied
// with its read. The initializer is never run again.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "debug_render/debug_render.hpp"
#include "tazu_config/detail/once_cell.hpp"

namespace tazu_config::profile::cell {

template <class T, class E>
class ErrorTakingOnceCell {
 public:
  using Value = std::shared_ptr<const T>;

  ErrorTakingOnceCell() : cell_(std::make_shared<detail::OnceCell<std::shared_ptr<Slot>>>()) {}

  // The value, the stored error (once), or `already_taken`. `init` is a function giving an
  // awaitable of base_error::Result<T, E>; it runs only when no reader has run one yet.
  // Copies of the cell share its state.
  template <class Init>
  boost::asio::awaitable<base_error::Result<Value, E>> get_or_init(Init init,
                                                                   E already_taken) const {
    auto make_slot =
        [init = std::move(init)]() mutable -> boost::asio::awaitable<std::shared_ptr<Slot>> {
      auto running = init();
      base_error::Result<T, E> outcome = co_await std::move(running);
      auto slot = std::make_shared<Slot>();
      if (outcome) {
        slot->value = std::make_shared<const T>(std::move(*outcome));
      } else {
        slot->error.emplace(std::move(outcome.error()));
      }
      co_return slot;
    };
    auto getting =
        detail::OnceCell<std::shared_ptr<Slot>>::get_or_init(cell_, std::move(make_slot));
    const std::shared_ptr<Slot>* slot = co_await std::move(getting);
    Slot& s = **slot;
    if (s.value) co_return s.value;
    std::lock_guard lock(s.mutex);
    if (s.error) {
      E taken = std::move(*s.error);
      s.error.reset();
      co_return std::unexpected(std::move(taken));
    }
    co_return std::unexpected(std::move(already_taken));
  }

  // True once the initializer has finished.
  bool initialized() const { return cell_->get() != nullptr; }

  // ErrorTakingOnceCell { cell: OnceCell(<state>) }
  friend bool debug_fmt(debug_render::Formatter& f, const ErrorTakingOnceCell& c) {
    const char* state = "Uninit";
    if (const auto* slot = c.cell_->get()) state = (*slot)->value ? "Value(..)" : "Error(..)";
    return f.debug_struct("ErrorTakingOnceCell")
        .field("cell", debug_render::Verbatim{std::string("OnceCell(") + state + ")"})
        .finish();
  }

 private:
  struct Slot {
    Value value;
    std::mutex mutex;
    std::optional<E> error;
  };
  std::shared_ptr<detail::OnceCell<std::shared_ptr<Slot>>> cell_;
};

}  // namespace tazu_config::profile::cell
