#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "commands/current_recording.h"
#include "commands/recording.h"
#include "config/paths.h"
#include "core/fs.h"
#include "core/log.h"

namespace orlavine::commands {
namespace {

std::filesystem::path reserve_path() { return config::data_dir() / DISK_RESERVE_NAME; }

}  // namespace

void make_disk_reserve() {
  const std::filesystem::path path = reserve_path();
  auto made = make_own_file(path, O_TRUNC, "audio");
  if (!made) {
    logf("audio", "reserva de espaço: {}", made.error().full_text());
    return;
  }
  const int fd = made->release();
  // Allocated, not just sized: a sparse file would give nothing back.
  const int failed = ::posix_fallocate(fd, 0, static_cast<off_t>(DISK_RESERVE_BYTES));
  ::close(fd);
  if (failed != 0) {
    logf("audio", "reserva de espaço: {}", Error::os(failed).full_text());
    (void)remove_file(path);
  }
}

void release_disk_reserve() { (void)remove_file(reserve_path()); }

bool end_recording_after_fault(RecordingApp& app, session::SharedSessionManager& sessions,
                               const audio::CaptureFault& fault) {
  if (!CURRENT_RECORDING_ID.is(fault.id)) {
    // The recording was already being stopped: its stop keeps what was written.
    logf("audio", "falha de escrita ({}) em {} após o fim da gravação: {}", fault.channel, fault.id, fault.error);
    return false;
  }
  logf("audio", "gravação {} parada: o canal {} não pôde gravar: {}", fault.id, fault.channel, fault.error);
  // A stop that finds the recording already stopped by someone else is fine:
  // either way what was written is kept and goes to its transcription.
  if (auto stopped = stop_recording_core(app, sessions); !stopped) {
    logf("audio", "parar após falha de escrita: {}", stopped.error().full_text());
  }
  app.events->emit(std::string(RECORDING_FAULT_EVENT),
                   Json{{"id", fault.id}, {"channel", fault.channel}, {"error", fault.error}});
  return true;
}

}  // namespace orlavine::commands
