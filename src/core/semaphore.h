// Semaphore: a counting limit on how many holders work at once (for example four
// speech-to-text requests per transcription).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace orlavine {

// Must outlive its permits.
class Semaphore {
 public:
  // One permit held; given back when it is destroyed.
  class Permit {
   public:
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Permit() { release(); }

   private:
    friend class Semaphore;
    explicit Permit(Semaphore* owner) : owner_(owner) {}
    void release();
    Semaphore* owner_;
  };

  explicit Semaphore(std::size_t permits) : available_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits for a permit; nullopt when `stop` came first.
  std::optional<Permit> acquire(std::stop_token stop);
  // A permit if one is free now.
  std::optional<Permit> try_acquire();
  // Permits free right now.
  std::size_t available() const;
  // Callers blocked in acquire() right now.
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  std::size_t available_;
  std::size_t waiting_ = 0;
};

}  // namespace orlavine
