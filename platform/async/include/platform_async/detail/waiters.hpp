// Internal: the parked-waiter bookkeeping shared by the channel, one-shot, close-signal
// and join primitives.
//
// A waiter is an Asio completion handler parked in a primitive's state until a producer
// (on any thread) hands it a value. Three rules keep this safe with coroutines on strands:
//  - a handler is never invoked inline by the producer: it is posted to its own executor;
//  - the cancellation slot of a handler is only touched on that executor (installed by the
//    initiation, cleared by the posted completion), because Asio's cancellation signals
//    are not thread-safe;
//  - a cancelled waiter is removed under the state's lock, so a value is handed to at most
//    one waiter, and a waiter that has already been handed a value ignores the cancellation.
//
// A parked handler owns the task that waits, and the task often owns the other end of what
// it waits on (a connection task holds the sender of its own command queue, say). Nothing
// would ever break such a cycle once the runtime stops, so every primitive that parks a
// handler makes itself known to the handler's execution context (the ParkedWaiters service),
// and the context's shutdown destroys the parked handlers, and with them the waiting tasks.
#pragma once

#include <algorithm>
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context_as.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/system_executor.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform_async::detail {

namespace asio = boost::asio;
using error_code = boost::system::error_code;

// The value of a wait that completes with nothing but its error code.
struct Unit {};

// Held by a producer from the moment it takes a parked handler until its completion is
// queued. A context's teardown waits for these: a producer on a thread of its own is still
// inside the scheduler (waking a worker) for a moment after the completion is queued, and
// by then the completion may have run and the runtime be on its way out.
class PostTicket {
 public:
  PostTicket() = default;
  explicit PostTicket(std::atomic<std::uint64_t>* count) : count_(count) {
    if (count_) count_->fetch_add(1, std::memory_order_relaxed);
  }
  PostTicket(PostTicket&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
  PostTicket& operator=(PostTicket&& other) noexcept {
    if (this != &other) {
      release();
      count_ = std::exchange(other.count_, nullptr);
    }
    return *this;
  }
  PostTicket(const PostTicket&) = delete;
  PostTicket& operator=(const PostTicket&) = delete;
  ~PostTicket() { release(); }

  void release() {
    if (count_) std::exchange(count_, nullptr)->fetch_sub(1, std::memory_order_release);
  }

 private:
  std::atomic<std::uint64_t>* count_ = nullptr;
};

// A parked completion handler, type-erased by hand, together with the executor it must be
// completed on. (Asio's any_completion_handler is not used: in Boost 1.81 its converting
// constructor takes an lvalue of itself for a new handler to wrap, which recurses without end.)
template <class R>
class Handler {
 public:
  template <class H>
  explicit Handler(H&& h)
      : executor(asio::get_associated_executor(h, asio::system_executor())),
        impl_(std::make_unique<Impl<std::decay_t<H>>>(std::forward<H>(h))) {}
  Handler(Handler&&) noexcept = default;
  Handler& operator=(Handler&&) noexcept = default;
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  asio::cancellation_slot slot() const { return impl_->slot(); }
  void operator()(error_code ec, R value) && {
    auto impl = std::move(impl_);
    impl->complete(ec, std::move(value));
  }

  asio::any_io_executor executor;
  // Set when the handler is taken out of a primitive; see PostTicket.
  PostTicket ticket;

 private:
  struct Base {
    virtual ~Base() = default;
    virtual asio::cancellation_slot slot() const = 0;
    virtual void complete(error_code ec, R value) = 0;
  };
  template <class H>
  struct Impl final : Base {
    explicit Impl(H&& h) : handler(std::move(h)) {}
    asio::cancellation_slot slot() const override {
      return asio::get_associated_cancellation_slot(handler);
    }
    void complete(error_code ec, R value) override { std::move(handler)(ec, std::move(value)); }
    H handler;
  };
  std::unique_ptr<Base> impl_;
};

template <class R, class H>
Handler<R> make_handler(H&& h) {
  return Handler<R>(std::forward<H>(h));
}

// The posted completion of a parked handler.
template <class R>
struct Completion {
  Handler<R> handler;
  error_code ec;
  R value;

  Completion(Handler<R> h, error_code e, R v) : handler(std::move(h)), ec(e), value(std::move(v)) {}
  Completion(Completion&&) noexcept = default;
  Completion(const Completion&) = delete;

  void operator()() {
    handler.slot().clear();
    std::move(handler)(ec, std::move(value));
  }
};

inline asio::execution_context& context_of(const asio::any_io_executor& ex) {
  return asio::query(ex, asio::execution::context_as<asio::execution_context&>);
}

// Delivers (ec, value) to `h` on the handler's own executor.
//
// A producer on a thread outside the handler's I/O context holds no copy of the handler's
// executor once the completion is queued: a task's executor is a strand, and the last copy
// of a strand dropped after its context was destroyed (a runtime torn down right after the
// completion ran) would reach into the freed strand service. Such a producer queues the
// completion on the bare I/O context, whose executor needs nothing on destruction, and the
// completion moves to the strand from inside the context.
template <class R>
void complete_later(Handler<R> h, error_code ec, R value) {
  // Released on return, once nothing here touches the context any more.
  const PostTicket ticket = std::move(h.ticket);
  std::optional<asio::io_context::executor_type> io;
  if (const auto* strand = h.executor.template target<asio::strand<asio::any_io_executor>>()) {
    const auto inner = strand->get_inner_executor();
    if (const auto* e = inner.template target<asio::io_context::executor_type>()) io = *e;
  }
  if (io && !io->running_in_this_thread()) {
    asio::post(*io, [c = Completion<R>(std::move(h), ec, std::move(value))]() mutable {
      auto ex = c.handler.executor;
      asio::post(ex, std::move(c));
    });
    return;
  }
  auto ex = h.executor;
  asio::post(ex, Completion<R>(std::move(h), ec, std::move(value)));
}

// A primitive that may hold parked handlers.
class ParkedSet {
 public:
  virtual ~ParkedSet() = default;
  // Destroys the handlers parked for tasks of `context`.
  virtual void drop_parked(asio::execution_context& context) = 0;
};

// Per execution context: the primitives that have parked handlers of its tasks. Primitives
// are held weakly; the ones that have gone are swept out as the set grows.
class ParkedWaiters final : public asio::execution_context::service {
 public:
  inline static asio::execution_context::id id;

  explicit ParkedWaiters(asio::execution_context& context) : service(context) {}
  // Destroyed before the scheduler (services go in the reverse order of their creation).
  ~ParkedWaiters() override { wait_for_posts(); }

  // Counts the producers between taking a parked handler of this context and queuing it.
  std::atomic<std::uint64_t>* posting() { return &posting_; }

  void add(std::weak_ptr<ParkedSet> set) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    sets_.insert(std::move(set));
    if (sets_.size() >= sweep_at_) {
      std::erase_if(sets_, [](const auto& w) { return w.expired(); });
      sweep_at_ = std::max<std::size_t>(64, sets_.size() * 2);
    }
  }

 private:
  // Runs when the context is destroyed, after its threads have stopped: nothing can complete
  // a parked handler any more, so each one is destroyed (its task unwinds, its handle
  // reports cancelled). Destroying a task parks nothing new; the rounds are only a guard.
  void shutdown() override {
    for (int round = 0; round < 8; ++round) {
      std::set<std::weak_ptr<ParkedSet>, std::owner_less<>> sets;
      {
        std::lock_guard lock(mutex_);
        sets.swap(sets_);
      }
      if (sets.empty()) break;
      for (const auto& w : sets) {
        if (auto set = w.lock()) set->drop_parked(context());
      }
    }
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      sets_.clear();
    }
    wait_for_posts();
  }

  // A producer takes its ticket under the primitive's lock, and the drops above take that
  // lock too, so every ticket for this context is counted by now; each is held for the
  // length of one post.
  void wait_for_posts() {
    while (posting_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }

  std::mutex mutex_;
  std::set<std::weak_ptr<ParkedSet>, std::owner_less<>> sets_;
  std::size_t sweep_at_ = 64;
  bool closed_ = false;
  std::atomic<std::uint64_t> posting_{0};
};

// The waiters of one primitive. `R` is the value a waiter completes with; it must be
// default-constructible (the value handed over with operation_aborted on cancellation).
template <class R>
class WaiterSet : public ParkedSet, public std::enable_shared_from_this<WaiterSet<R>> {
 public:
  void drop_parked(asio::execution_context& context) override {
    std::vector<Handler<R>> dropped;
    {
      std::lock_guard lock(mutex_);
      // A later context may be built at this one's address: it must be registered afresh.
      if (known_context_ == &context) {
        known_context_ = nullptr;
        known_waiters_ = nullptr;
      }
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (&context_of(it->handler.executor) == &context) {
          dropped.push_back(std::move(it->handler));
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
    }
    // `dropped` is destroyed here, outside the lock: the tasks may own this very primitive.
  }

 protected:
  // Parks `h` with a `key` the primitive may select by (a deadline, say); the caller holds
  // `mutex_` and runs on the handler's executor.
  void park(Handler<R> h, std::int64_t key = 0) {
    auto& context = context_of(h.executor);
    if (&context != known_context_) {
      known_context_ = &context;
      known_waiters_ = &asio::use_service<ParkedWaiters>(context);
      known_waiters_->add(this->weak_from_this());
    }
    h.ticket.release();  // a handler parked again holds up no teardown
    auto slot = h.slot();
    const std::uint64_t id = next_id_++;
    entries_.push_back(Entry{id, key, std::move(h), known_waiters_->posting()});
    if (slot.is_connected()) {
      slot.template emplace<Canceller>(this->shared_from_this(), id);
    }
  }

  // Takes the oldest parked waiter; the caller holds `mutex_`.
  std::optional<Handler<R>> unpark_one() {
    if (entries_.empty()) return std::nullopt;
    Handler<R> h = take(entries_.front());
    entries_.pop_front();
    return h;
  }

  // Takes every parked waiter; the caller holds `mutex_`.
  std::vector<Handler<R>> unpark_all() {
    std::vector<Handler<R>> all;
    all.reserve(entries_.size());
    for (auto& e : entries_) all.push_back(take(e));
    entries_.clear();
    return all;
  }

  // Takes every parked waiter whose key satisfies `selected`, in ascending key order; the
  // caller holds `mutex_`.
  template <class Pred>
  std::vector<Handler<R>> unpark_where(Pred selected) {
    std::vector<Entry> taken;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (selected(it->key)) {
        taken.push_back(std::move(*it));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    // Equal keys keep their parking order (ids grow with it).
    std::sort(taken.begin(), taken.end(), [](const Entry& a, const Entry& b) {
      return a.key != b.key ? a.key < b.key : a.id < b.id;
    });
    std::vector<Handler<R>> out;
    out.reserve(taken.size());
    for (auto& e : taken) out.push_back(take(e));
    return out;
  }

  bool has_waiters() const { return !entries_.empty(); }
  std::size_t parked_count() const { return entries_.size(); }

  std::mutex mutex_;

 private:
  struct Entry {
    std::uint64_t id;
    std::int64_t key;
    Handler<R> handler;
    // The posting count of the handler's context.
    std::atomic<std::uint64_t>* posting;
    Entry(std::uint64_t i, std::int64_t k, Handler<R> h, std::atomic<std::uint64_t>* p)
        : id(i), key(k), handler(std::move(h)), posting(p) {}
    Entry(Entry&&) noexcept = default;
    Entry& operator=(Entry&&) noexcept = default;
  };

  struct Canceller {
    std::shared_ptr<WaiterSet> set;
    std::uint64_t id;
    Canceller(std::shared_ptr<WaiterSet> s, std::uint64_t i) : set(std::move(s)), id(i) {}
    void operator()(asio::cancellation_type) {
      std::optional<Handler<R>> h;
      {
        std::lock_guard lock(set->mutex_);
        for (auto it = set->entries_.begin(); it != set->entries_.end(); ++it) {
          if (it->id == id) {
            h = take(*it);
            set->entries_.erase(it);
            break;
          }
        }
      }
      if (h) complete_later<R>(std::move(*h), asio::error::operation_aborted, R{});
    }
  };

  // Takes the handler out of a parked entry, with the ticket that keeps its context alive
  // until the completion is queued; the caller holds `mutex_`.
  static Handler<R> take(Entry& e) {
    Handler<R> h = std::move(e.handler);
    h.ticket = PostTicket(e.posting);
    return h;
  }

  std::deque<Entry> entries_;
  std::uint64_t next_id_ = 0;
  // The last context this primitive registered with; registering again is harmless.
  asio::execution_context* known_context_ = nullptr;
  ParkedWaiters* known_waiters_ = nullptr;
};

}  // namespace platform_async::detail
