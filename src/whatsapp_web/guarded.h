// Guarded<T> and ViewLock: the locks of the WhatsApp assistant's state.
//
// Each slot of the state sits behind a mutex of its own. A body that ends by
// an exception while holding one marks it poisoned; from then on reads find
// nothing and writes are skipped, and the program goes on (each operation
// says what a poisoned slot means for it).
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace kv {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // The body's result on the value, or nullopt when the slot is poisoned.
  template <class F>
  auto read(F&& body) const -> std::optional<std::invoke_result_t<F, const T&>> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::nullopt;
    try {
      return body(std::as_const(value_));
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // Runs the body on the value; false (and nothing runs) when poisoned.
  template <class F>
  bool write(F&& body) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return false;
    try {
      body(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    return true;
  }

  // A copy of the value, or nullopt when poisoned.
  std::optional<T> get() const {
    return read([](const T& v) { return v; });
  }
  bool set(T value) {
    return write([&](T& v) { v = std::move(value); });
  }

  void poison_for_testing() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
  }

 private:
  mutable std::mutex mutex_;
  mutable bool poisoned_ = false;
  T value_{};
};

// The outer lock of the assistant: it serialises bridge requests, embeds,
// layouts, store switches and assistant toggles. A holder that leaves by an
// exception poisons it.
class ViewLock {
 public:
  class Hold {
   public:
    explicit Hold(ViewLock& owner) : owner_(&owner), exceptions_(std::uncaught_exceptions()) {}
    Hold(Hold&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
    }

   private:
    ViewLock* owner_;
    int exceptions_;
  };

  // Waits for the lock; nullopt when it is poisoned.
  std::optional<Hold> acquire() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      return std::nullopt;
    }
    return std::optional<Hold>(std::in_place, *this);
  }

  // Takes the lock only when it is free at once; nullopt when busy or
  // poisoned.
  std::optional<Hold> try_acquire() {
    if (!mutex_.try_lock()) return std::nullopt;
    if (poisoned_) {
      mutex_.unlock();
      return std::nullopt;
    }
    return std::optional<Hold>(std::in_place, *this);
  }

  void poison_for_testing() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // written only while the mutex is held
};

}  // namespace kv
