// A data folder on a small disk of its own (a tmpfs mounted over the test
// home's data folder, in a mount namespace of the test's own: ctest runs this
// program under `unshare -m`, and it is skipped where it may not mount).
//
// - The disk fills while a meeting is transcribed: the meeting ends `error`
//   with the reason, announced as any failed transcription is, leaves no
//   half-written transcript, and a re-transcription once there is room again
//   mends it.
// - A recording started on a full disk says why no channel started and leaves
//   no file behind.
// - A setting changed on a full disk answers the error and stays as it was,
//   for this run and the next.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/recording_fixture.h"
#include "commands/retranscribe.h"
#include "commands/settings_commands.h"
#include "config/paths.h"
#include "core/log.h"
#include "session/store.h"
#include "session/transcript.h"
#include "support/eventually.h"
#include "transcribe/pipeline_fixture.h"
#include "transcribe/worker.h"

namespace orlavine::commands {
namespace {

namespace fs = std::filesystem;
using orlavine::testing::concat;
using orlavine::testing::eventually;
using orlavine::testing::silence;
using orlavine::testing::tone;
using session::SessionState;

constexpr const char* ID = "20250101-100000-000";

// Mounts a tmpfs of `size` over `dir`; false where that is not allowed.
bool mount_small_disk(const fs::path& dir, const std::string& size) {
  if (::geteuid() != 0) return false;
  fs::create_directories(dir);
  const std::string options = "size=" + size + ",mode=0700";
  return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// Writes into `path` until the disk takes nothing more.
void fill_disk(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  static const std::vector<char> block(64 * 1024, 0);
  for (size_t size = block.size(); size > 0;) {
    if (::write(fd, block.data(), size) < 0) size /= 2;
  }
  ::close(fd);
}

// The names in `dir` (none when it is missing).
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  return out;
}

class FullDiskTranscription : public orlavine::testing::PipelineTest {
 protected:
  FullDiskTranscription() {
    mounted_ = mount_small_disk(home_.data_dir(), "4m");
    auto created = session::create_session_manager();
    manager_ = created.manager;
    worker_ = transcribe::spawn_worker(std::move(created.worker_rx), {config_ptr_, token_, manager_, events_, &clock_});
  }
  ~FullDiskTranscription() override {
    worker_ = Task();
    if (mounted_) ::umount2(home_.data_dir().c_str(), MNT_DETACH);
  }

  session::SessionRecord stored_record() {
    session::SessionRecord record;
    record.id = ID;
    record.title = "Reunião";
    record.state = SessionState::Processing;
    record.started_at = 1735725600.0;
    record.ended_at = 1735725660.0;
    record.duration_seconds = 60.0;
    record.progress = "Na fila para transcrição…";
    EXPECT_TRUE(session::save_session_record(record).ok());
    return record;
  }

  bool released() { return !lock_session_manager(*manager_)->transcribing.contains(ID); }

  std::vector<std::string> updates() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events_->events()) {
      out.push_back(payload.at("state").get<std::string>() + " " + payload.at("progress").get<std::string>());
    }
    return out;
  }

  bool mounted_ = false;
  std::shared_ptr<config::Config> config_ptr_ = std::make_shared<config::Config>();
  std::shared_ptr<platform::RecordingEventSink> events_ = std::make_shared<platform::RecordingEventSink>();
  std::shared_ptr<session::SharedSessionManager> manager_;
  Task worker_;
};

TEST_F(FullDiskTranscription, AMeetingWhoseTranscriptCannotBeWrittenFailsAndIsMendedByARetranscription) {
  if (!mounted_) GTEST_SKIP() << "no small disk may be mounted here";
  LogCapture log;
  const fs::path filler = home_.data_dir() / "filler";
  const std::vector<session::ChannelWav> channels = {
      {"voce", wav(std::string(ID) + "_voce.wav", concat({silence(3.0), tone(1.5), silence(1.0)}))},
      {"outros", wav(std::string(ID) + "_outros.wav", concat({silence(0.5), tone(1.5), silence(1.0)}))}};

  // The disk fills while the service is still working on the meeting.
  service_.hold();
  {
    auto m = lock_session_manager(*manager_);
    m->transcribing.insert(ID);
    ASSERT_TRUE(m->worker_tx.send({stored_record(), channels, nullptr}));
  }
  ASSERT_TRUE(service_.wait_for_in_flight(1));
  fill_disk(filler);
  service_.release();
  ASSERT_TRUE(eventually([&] { return released(); }));

  auto stored = session::load_session_record(ID);
  ASSERT_TRUE(stored.ok()) << stored.error().full_text();
  EXPECT_EQ(stored->state, SessionState::Error);
  EXPECT_EQ(stored->progress, "Falhou.");
  ASSERT_TRUE(stored->error);
  EXPECT_TRUE(stored->error->starts_with("salvar transcrição: No space left on device")) << *stored->error;
  EXPECT_EQ(updates(), (std::vector<std::string>{"processing Transcrevendo (pode levar alguns minutos)…",
                                                 "error Falhou."}));
  EXPECT_TRUE(log.contains(std::string("[worker] ") + ID + ": salvar transcrição: "))
      << ::testing::PrintToString(log.lines());
  // Nothing half-written stays to take the room, and the room kept for the
  // record was given back.
  EXPECT_EQ(names_in(home_.data_dir() / "transcripts"), std::vector<std::string>{});
  for (const auto& name : names_in(home_.data_dir())) EXPECT_FALSE(name.starts_with(".reserva")) << name;

  // Room again: the meeting is transcribed anew.
  fs::remove(filler);
  auto detail = retranscribe_session_core(ID, *config_ptr_, token_, *manager_, clock_, {});
  ASSERT_TRUE(detail.ok()) << detail.error().full_text();
  stored = session::load_session_record(ID);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->state, SessionState::Done);
  EXPECT_FALSE(stored->error);
  EXPECT_EQ(session::load_segments(ID).size(), 2u);
  // The detached playback copies, waited for before the disk goes away.
  EXPECT_TRUE(eventually([&] {
    return fs::exists(config::recordings_dir() / (std::string(ID) + "_voce.mp3")) &&
           fs::exists(config::recordings_dir() / (std::string(ID) + "_outros.mp3"));
  }));
}

TEST_F(FullDiskTranscription, ARetranscriptionThatCannotWriteItsTranscriptFailsTheMeeting) {
  if (!mounted_) GTEST_SKIP() << "no small disk may be mounted here";
  const fs::path filler = home_.data_dir() / "filler";
  wav(std::string(ID) + "_voce.wav", concat({silence(0.5), tone(1.5), silence(1.0)}));
  stored_record();

  service_.hold();
  std::thread retranscription([&] {
    auto detail = retranscribe_session_core(ID, *config_ptr_, token_, *manager_, clock_, {});
    ASSERT_FALSE(detail.ok());
    EXPECT_TRUE(detail.error().full_text().starts_with("salvar transcrição: No space left on device"))
        << detail.error().full_text();
  });
  ASSERT_TRUE(service_.wait_for_in_flight(1));
  fill_disk(filler);
  service_.release();
  retranscription.join();

  auto stored = session::load_session_record(ID);
  ASSERT_TRUE(stored.ok()) << stored.error().full_text();
  EXPECT_EQ(stored->state, SessionState::Error);
  ASSERT_TRUE(stored->error);
  EXPECT_TRUE(stored->error->starts_with("salvar transcrição: No space left on device")) << *stored->error;
  EXPECT_TRUE(released());
}

class FullDiskRecording : public testing::RecordingFixture {
 protected:
  FullDiskRecording() { mounted_ = mount_small_disk(home_.data_dir(), "1m"); }
  ~FullDiskRecording() override {
    if (mounted_) ::umount2(home_.data_dir().c_str(), MNT_DETACH);
  }
  bool mounted_ = false;
};

TEST_F(FullDiskRecording, AStartOnAFullDiskSaysWhyAndLeavesNothingBehind) {
  if (!mounted_) GTEST_SKIP() << "no small disk may be mounted here";
  // The folders of a data folder in use are there already.
  fs::create_directories(config::recordings_dir());
  fs::create_directories(config::notes_dir());
  fill_disk(home_.data_dir() / "filler");

  platform::FakeReply started = call("start_recording");

  ASSERT_FALSE(started.ok);
  const std::string text = started.value.get<std::string>();
  EXPECT_TRUE(text.starts_with("Nenhum canal foi iniciado (microfone e áudio do sistema falharam).: ")) << text;
  EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
  EXPECT_EQ(names_in(config::recordings_dir()), std::vector<std::string>{});
  EXPECT_EQ(names_in(config::notes_dir()), std::vector<std::string>{});
  EXPECT_EQ(status()["state"], "idle");
}

class FullDiskSettings : public orlavine::testing::TempHomeTest {
 protected:
  FullDiskSettings() : shell_(context::app_context().shell_config()) {
    mounted_ = mount_small_disk(home_.data_dir(), "1m");
  }
  ~FullDiskSettings() override {
    if (dispatcher_) dispatcher_->wait_idle();
    if (mounted_) ::umount2(home_.data_dir().c_str(), MNT_DETACH);
  }
  void start() {
    auto loaded = config::load_config();
    ASSERT_TRUE(loaded.ok()) << loaded.error().full_text();
    config_ = *loaded;
    register_settings_commands(*dispatcher_, SettingsCommandsContext{config_, nullptr});
    install_dispatcher(shell_, dispatcher_);
  }
  platform::FakeReply call(const std::string& name, Json args = Json::object()) {
    return testing::await(shell_.invoke(name, std::move(args)));
  }

  bool mounted_ = false;
  std::shared_ptr<config::Config> config_;
  std::shared_ptr<Dispatcher> dispatcher_ = std::make_shared<Dispatcher>();
  platform::FakeShell shell_;
};

TEST_F(FullDiskSettings, ASettingThatCannotBeStoredStaysAsItWas) {
  if (!mounted_) GTEST_SKIP() << "no small disk may be mounted here";
  start();
  ASSERT_TRUE(call("set_transcription_language", {{"language", "pt"}}).ok);
  ASSERT_TRUE(call("set_audio_device", {{"kind", "input"}, {"name", "Microfone"}}).ok);
  fill_disk(home_.data_dir() / "filler");

  const platform::FakeReply language = call("set_transcription_language", {{"language", "en"}});
  const platform::FakeReply device = call("set_audio_device", {{"kind", "input"}, {"name", nullptr}});

  for (const platform::FakeReply* failed : {&language, &device}) {
    ASSERT_FALSE(failed->ok);
    const std::string text = failed->value.get<std::string>();
    EXPECT_TRUE(text.starts_with("persistir overlay: No space left on device")) << text;
  }
  EXPECT_EQ(call("transcription_language").value, Json("pt"));
  EXPECT_EQ(config::configured_input_device(*config_), "Microfone");
  // The next start reads the same.
  auto reloaded = config::load_config();
  ASSERT_TRUE(reloaded.ok()) << reloaded.error().full_text();
  EXPECT_EQ(config::configured_transcription_language(**reloaded), config::Language::Pt);
  EXPECT_EQ(config::configured_input_device(**reloaded), "Microfone");
}

}  // namespace
}  // namespace orlavine::commands
