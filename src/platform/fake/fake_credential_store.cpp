/*
 * Keeps secrets in a map under one mutex that also guards the scripted errors, so a test may
 * switch failures on and off while another thread uses the store.
 */
#include "platform/fake/fake_credential_store.h"

namespace orlavine::platform {

Status FakeCredentialStore::write(std::string_view name, std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (write_error_) return Err(*write_error_);
  entries_.insert_or_assign(std::string(name), std::string(secret));
  return Ok();
}

Result<std::optional<std::string>> FakeCredentialStore::read(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (read_error_) return Err(*read_error_);
  // The transparent comparator finds a string_view without building a string.
  auto it = entries_.find(name);
  // A missing name is a success without a value, distinct from a scripted failure.
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status FakeCredentialStore::remove(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (remove_error_) return Err(*remove_error_);
  if (auto it = entries_.find(name); it != entries_.end()) entries_.erase(it);
  return Ok();
}

// The error stays in force after a failing call; passing nullopt ends it.
void FakeCredentialStore::fail_writes(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  write_error_ = std::move(error);
}

void FakeCredentialStore::fail_reads(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  read_error_ = std::move(error);
}

void FakeCredentialStore::fail_removes(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  remove_error_ = std::move(error);
}

std::map<std::string, std::string, std::less<>> FakeCredentialStore::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace orlavine::platform
