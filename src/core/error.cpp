/*
 * Builds I/O errors from errno values and walks a chain of causes from the outermost inwards, to
 * print it or to search it for a kind.
 */
#include "core/error.h"

#include <cerrno>
#include <cstring>

namespace orlavine {

// Code 2 gives "No such file or directory (os error 2)".
Error Error::os(int code) {
  Error e(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")", ErrorKind::Io);
  e.os_code_ = code;
  return e;
}

Error Error::last_os() { return os(errno); }

std::string Error::full_text() const {
  std::string out = message_;
  for (const Error* e = inner_.get(); e != nullptr; e = e->inner_.get()) {
    out += ": ";
    out += e->message_;
  }
  return out;
}

bool Error::has(ErrorKind kind) const { return find(kind) != nullptr; }

const Error* Error::find(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->inner_.get()) {
    if (e->kind_ == kind) return e;
  }
  return nullptr;
}

}  // namespace orlavine
