// PoisonableMutex<T>: data behind a lock that marks itself broken when a holder leaves by an
// exception, so later users learn that the data may be half-changed.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "core/error.h"

namespace orlavine {

// The text of every error from a broken lock.
inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";
// Error(kPoisonedLockText, ErrorKind::Poisoned).
Error poisoned_lock_error();

// `M` is std::mutex, or std::shared_mutex for a reader-writer lock (adds read()).
template <typename T, typename M = std::mutex>
class PoisonableMutex {
  static constexpr bool kShared = std::is_same_v<M, std::shared_mutex>;

 public:
  // Exclusive access; breaks the lock if its scope is left by an exception, or by poison().
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
      owner_->mutex_.unlock();
    }
    T& operator*() const { return owner_->data_; }
    T* operator->() const { return &owner_->data_; }
    // Breaks the lock on purpose: the holder failed in a way that left the data suspect.
    void poison() { owner_->poisoned_.store(true); }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    PoisonableMutex* owner_;
    int exceptions_;  // exceptions in flight when the lock was taken
  };

  // Shared access for readers (reader-writer form only); readers never break the lock.
  class ReadGuard {
   public:
    ReadGuard(ReadGuard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&&) = delete;
    ~ReadGuard() {
      if (owner_ != nullptr) owner_->mutex_.unlock_shared();
    }
    const T& operator*() const { return owner_->data_; }
    const T* operator->() const { return &owner_->data_; }

   private:
    friend class PoisonableMutex;
    explicit ReadGuard(PoisonableMutex* owner) : owner_(owner) {}
    PoisonableMutex* owner_;
  };

  template <typename... Args>
  explicit PoisonableMutex(Args&&... args) : data_(std::forward<Args>(args)...) {}
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  // Exclusive access, or poisoned_lock_error() (the lock released again) when broken.
  Result<Guard> lock() {
    Guard guard = lock_even_if_poisoned();
    if (is_poisoned()) return poisoned_lock_error();
    return guard;
  }
  // Exclusive access whatever the state, for users that can live with suspect data.
  Guard lock_even_if_poisoned() {
    mutex_.lock();
    return Guard(this);
  }
  // Shared access, or poisoned_lock_error() when broken.
  Result<ReadGuard> read()
    requires kShared
  {
    ReadGuard guard = read_even_if_poisoned();
    if (is_poisoned()) return poisoned_lock_error();
    return guard;
  }
  // Shared access whatever the state.
  ReadGuard read_even_if_poisoned()
    requires kShared
  {
    mutex_.lock_shared();
    return ReadGuard(this);
  }

  // True once a holder has failed inside; it stays so for the life of the lock.
  bool is_poisoned() const { return poisoned_.load(); }

 private:
  M mutex_;
  std::atomic<bool> poisoned_{false};
  T data_;
};

}  // namespace orlavine
