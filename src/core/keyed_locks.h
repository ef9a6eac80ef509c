// One mutex per key (a file path, a meeting id), alive while someone holds or
// waits for it, so the table stays as small as the number of keys in use.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace orlavine {

class KeyedLocks {
  struct Slot {
    std::mutex mutex;
    int users = 0;
  };
  using Map = std::map<std::string, Slot, std::less<>>;

 public:
  // Holds the key's mutex for its lifetime.
  class Guard {
   public:
    Guard(KeyedLocks& locks, std::string_view key) : locks_(locks), slot_(locks.acquire(key)) {
      slot_->second.mutex.lock();
    }
    ~Guard() {
      slot_->second.mutex.unlock();
      locks_.release(slot_);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    KeyedLocks& locks_;
    Map::iterator slot_;
  };

 private:
  Map::iterator acquire(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(key);
    if (it == slots_.end()) it = slots_.try_emplace(std::string(key)).first;
    ++it->second.users;
    return it;
  }
  void release(Map::iterator it) {
    std::lock_guard lock(mutex_);
    if (--it->second.users == 0) slots_.erase(it);
  }

  std::mutex mutex_;
  Map slots_;  // guarded by mutex_; map iterators stay valid across inserts and other erasures
};

}  // namespace orlavine
