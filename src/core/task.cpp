/*
 * Names threads through pthread and turns a caught exception into text, for an Error or for the
 * log.
 */
#include "core/task.h"

#include "core/log.h"

#include <pthread.h>

#include <cstdio>

namespace orlavine {

void set_current_thread_name(const std::string& name) {
  constexpr std::size_t kMax = 15;  // the kernel keeps 16 bytes with the terminator
  std::size_t len = name.size();
  if (len > kMax) {
    // Steps back while the first byte cut off is a continuation byte: with 14 ASCII bytes and then
    // a two-byte character, len goes from 15 to 14.
    len = kMax;
    while (len > 0 && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80) --len;
  }
  pthread_setname_np(pthread_self(), name.substr(0, len).c_str());
}

namespace {
std::string exception_text(std::exception_ptr e) {
  try {
    // An exception_ptr can't be read directly, so it is rethrown here and caught by type.
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown exception";
  }
}
}  // namespace

Error task_failure(std::exception_ptr e) { return Error("task failed: " + exception_text(std::move(e))); }

void report_task_failure(const std::string& name, std::exception_ptr e) {
  log_line("task", "tarefa '" + name + "' falhou: " + exception_text(std::move(e)));
}

}  // namespace orlavine
