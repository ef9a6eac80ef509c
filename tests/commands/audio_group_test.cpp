// The audio and storage commands reached through the dispatcher, as a page
// calls them, over fake audio devices and a temporary data folder.
#include "commands/audio_group.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <future>
#include <limits>
#include <set>

#include "context/context.h"
#include "command_fixture.h"
#include "commands/current_recording.h"
#include "commands/peaks.h"
#include "core/log.h"
#include "platform/fake/fake_audio.h"
#include "platform/fake/fake_shell.h"
#include "transcribe/wav_fixtures.h"

namespace orlavine::commands {
namespace {

using orlavine::testing::pcm16;
using orlavine::testing::read_file;
using orlavine::testing::wav16;
using orlavine::testing::wav_bytes;
using orlavine::testing::write_file;
using platform::FakeReply;
using platform::fake::FakeAudioHost;
using platform::fake::FakeInputDevice;
using platform::fake::FakeLoopbackSource;
using platform::fake::FakeRenderDevice;

// Files in the recordings folder are named `{id}_{channel}` plus an extension, so the tests append
// "_voce.wav", "_outros.mp3" or "_voce.peaks" to this id.
const std::string ID = "20260307-140500-123";

// Runs the commands against fakes the fixture owns. A test fills `host_` and `loopback_` and
// writes its files, calls start() once to register the group, then goes through call() or peaks()
// and looks at the reply and at what is left on disk.
class AudioGroup : public testing::CommandTest {
 protected:
  AudioGroup() : shell_(context::app_context().shell_config()) {}

  // Registers the group; a test sets up devices and configuration first.
  void start(Json config = Json::object()) {
    // The configuration is fixed here, so a test that needs another one has to call start() again.
    config_ = std::make_shared<config::Config>(std::move(config));
    // The commands share the fixture's fakes and session manager, so a test may still change those
    // after start(). The clock goes in as a plain pointer; it belongs to the base class and so
    // outlives the dispatcher and shell members declared here. The URL prefix is the one the
    // audio_url replies are expected to begin with.
    register_audio_storage_commands(
        *dispatcher_, {{host_, loopback_, nullptr}, config_, sessions_, "orlavine-audio://localhost/", &clock_});
    install_dispatcher(shell_, dispatcher_);
  }

  // The wait is checked with EXPECT because an ASSERT can't be used in a function that returns a
  // value.
  FakeReply call(const std::string& name, Json args = Json::object()) {
    auto f = shell_.invoke(name, std::move(args));
    EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return f.get();
  }

  static std::filesystem::path recording(const std::string& name) { return config::recordings_dir() / name; }

  // The peaks of a reply, each read back as the 32-bit float it stands for.
  static std::vector<float> peaks_of(const FakeReply& reply) {
    // JSON numbers are read as doubles. Narrowing them to float lets the tests compare with exact
    // equality, even for a value such as 1/32768.
    std::vector<float> out;
    for (const Json& v : reply.value.at("peaks")) out.push_back(static_cast<float>(v.get<double>()));
    return out;
  }

  // `bins` is left out of the arguments when it is null, so the default asks for the command's own
  // bin count. Sending an explicit null takes a direct call().
  FakeReply peaks(const std::string& channel = "voce", Json bins = nullptr) {
    Json args = {{"id", ID}, {"channel", channel}};
    if (!bins.is_null()) args["bins"] = bins;
    return call("audio_peaks", args);
  }

  // Sets a file's modification time to `seconds` after the Unix epoch.
  static void set_mtime(const std::filesystem::path& path, int64_t seconds) {
    // Both the access and the modification time are set, and AT_SYMLINK_NOFOLLOW makes a link's
    // own times change, not its target's. The ASSERT below leaves only this helper, not the test
    // that called it.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }

  std::shared_ptr<FakeAudioHost> host_ = std::make_shared<FakeAudioHost>();
  std::shared_ptr<FakeLoopbackSource> loopback_ = std::make_shared<FakeLoopbackSource>();
  std::shared_ptr<config::Config> config_;
  std::shared_ptr<session::SharedSessionManager> sessions_ = session::create_session_manager().manager;
  // Shared with the shell by start(). A test that starts more than once puts a new dispatcher here
  // first.
  std::shared_ptr<Dispatcher> dispatcher_ = std::make_shared<Dispatcher>();
  platform::FakeShell shell_;
};

// A cache file as the peaks command writes it.
std::string cache_bytes(uint8_t version, const std::vector<float>& bins, double duration) {
  // The header is 17 bytes: 4 of magic, 1 of version, 4 of bin count and 8 of duration. Each bin
  // adds 4 more, so 1500 bins make a file of 6017 bytes.
  std::string out = "PEAK";
  out.push_back(static_cast<char>(version));
  orlavine::testing::put32(out, static_cast<uint32_t>(bins.size()));
  const auto d = std::bit_cast<uint64_t>(duration);
  // The low half of the duration's bits goes first, which keeps the 64-bit value in the same
  // little-endian order as the 32-bit ones.
  orlavine::testing::put32(out, static_cast<uint32_t>(d));
  orlavine::testing::put32(out, static_cast<uint32_t>(d >> 32));
  for (float b : bins) orlavine::testing::put32(out, std::bit_cast<uint32_t>(b));
  return out;
}

// Samples whose size grows while the sign alternates: 0, -1, 2, -3 and so on. Neighbouring
// stretches thus have different peaks, and odd positions are only found by a search that ignores
// the sign. Keep `n` at 32768 or less, since a larger index no longer fits 16 bits.
std::vector<int16_t> ramp(size_t n) {
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(i % 2 == 0 ? i : -static_cast<int>(i));
  return out;
}

TEST_F(AudioGroup, EveryAudioAndStorageCommandHasABody) {
  start();
  // Only this group is registered, so commands of other groups are expected among the missing
  // ones; a name fails the test only if it belongs to AudioStorage.
  for (std::string_view name : dispatcher_->missing())
    EXPECT_NE(find_command(name)->group, CommandGroup::AudioStorage) << name;
}

TEST_F(AudioGroup, DevicesAreListedOnceEachWithTheDefaultsAndTheConfiguredChoice) {
  auto mic = std::make_shared<FakeInputDevice>("Microfone (USB)");
  auto no_config = std::make_shared<FakeInputDevice>("Sem formato");
  // A device whose format can't be read is left out of the list, although it has a name.
  no_config->set_config(Err("unsupported"));
  // Five inputs come down to two: the nameless one and the one without a format are dropped, and
  // the second "Microfone (USB)" is merged with the first.
  host_->devices = {mic, std::make_shared<FakeInputDevice>(Err("nameless")), no_config,
                    std::make_shared<FakeInputDevice>("Headset"), std::make_shared<FakeInputDevice>("Microfone (USB)")};
  // A separate object with the same name as the listed headset, so `is_default` has to come from
  // comparing names and not pointers.
  host_->default_device = std::make_shared<FakeInputDevice>("Headset");
  auto speakers = std::make_shared<FakeRenderDevice>("Alto-falantes");
  // The null entry, the nameless device and the repeated "HDMI" disappear. The others keep the
  // order in which they were first seen, so "HDMI" stays ahead of the default device.
  loopback_->devices = {nullptr, std::make_shared<FakeRenderDevice>("HDMI"), speakers,
                        std::make_shared<FakeRenderDevice>(Err("nameless")),
                        std::make_shared<FakeRenderDevice>("HDMI")};
  loopback_->default_device = speakers;
  // The configured names are answered as they are, listed or not.
  start({{"audio", {{"input_device", "Antigo"}, {"output_device", ""}}}});

  auto reply = call("audio_devices");
  ASSERT_TRUE(reply.ok) << reply.value;
  // "Antigo" is answered although no such input is listed, while the empty output name becomes
  // null.
  const Json expected = {
      {"inputs", {{{"name", "Microfone (USB)"}, {"is_default", false}}, {{"name", "Headset"}, {"is_default", true}}}},
      {"outputs", {{{"name", "HDMI"}, {"is_default", false}}, {{"name", "Alto-falantes"}, {"is_default", true}}}},
      {"input", "Antigo"},
      {"output", nullptr}};
  EXPECT_EQ(reply.value, expected);
}

// Neither a failed listing nor a default device without a name makes the command fail: the reply
// is still ok, and the configured output name is passed on.
TEST_F(AudioGroup, DevicesThatCantBeListedAreAnEmptyList) {
  host_->list_error = "host down";
  host_->default_device = std::make_shared<FakeInputDevice>(Err("nameless"));
  loopback_->list_error = "no endpoints";
  start({{"audio", {{"input_device", ""}, {"output_device", "HDMI"}}}});
  auto reply = call("audio_devices");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, Json::parse(R"({"inputs": [], "outputs": [], "input": null, "output": "HDMI"})"));
}

TEST_F(AudioGroup, OutputDeviceIsTheConfiguredNameOrNull) {
  struct Case {
    Json config;
    Json expected;
  };
  // A missing key, an empty string and a value of the wrong type all give null; only a non-empty
  // string is returned.
  for (const Case& c : std::vector<Case>{{Json::object(), nullptr},
                                         {{{"audio", {{"output_device", ""}}}}, nullptr},
                                         {{{"audio", {{"output_device", 3}}}}, nullptr},
                                         {{{"audio", {{"output_device", "Alto-falantes"}}}}, "Alto-falantes"}}) {
    // start() registers the whole group again, so each case gets a dispatcher of its own.
    dispatcher_ = std::make_shared<Dispatcher>();
    start(c.config);
    auto reply = call("audio_output_device");
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, c.expected) << c.config;
  }
}

TEST_F(AudioGroup, UrlNamesTheRecordingWhileAnMp3OrWavOfItExists) {
  start();
  write_file(recording(ID + "_voce.wav"), wav16(1, 16000, {1}));
  write_file(recording(ID + "_outros.mp3"), "ID3");
  auto voce = call("audio_url", {{"id", ID}, {"channel", "voce"}});
  ASSERT_TRUE(voce.ok);
  // The URL carries the id and the channel but no extension, so it has the same form for a WAV and
  // for an MP3.
  EXPECT_EQ(voce.value, "orlavine-audio://localhost/" + ID + "/voce");
  // Only the playback copy is left: it still plays, but has no peaks.
  auto outros = call("audio_url", {{"id", ID}, {"channel", "outros"}});
  EXPECT_EQ(outros.value, "orlavine-audio://localhost/" + ID + "/outros");
  // An imported meeting may carry any plain name as its id: the URL stays one path segment.
  write_file(recording("reunião #1?_voce.wav"), wav16(1, 16000, {1}));
  // The name is percent-encoded byte by byte in UTF-8: "ã" becomes %C3%A3 and the space %20. Left
  // as they are, "#" would start a fragment and "?" a query, and the rest of the name would be
  // lost from the path.
  EXPECT_EQ(call("audio_url", {{"id", "reunião #1?"}, {"channel", "voce"}}).value,
            "orlavine-audio://localhost/reuni%C3%A3o%20%231%3F/voce");
  auto no_peaks = peaks("outros");
  EXPECT_FALSE(no_peaks.ok);
  EXPECT_EQ(no_peaks.value, "Áudio 'outros' da sessão '" + ID + "' não encontrado.");
}

TEST_F(AudioGroup, MissingRecordingsAndIdsThatArentPlainNamesAreNotFound) {
  start();
  // Files an id with a path in it would reach if it were taken as a path.
  write_file(config::data_dir() / "x_voce.wav", wav16(1, 16000, {1}));
  // This file sits right in the recordings folder under the very name the id "a:b" leads to, so
  // that case can only fail because the id itself is refused.
  write_file(recording("a:b_voce.wav"), wav16(1, 16000, {1}));
  // Compared again at the end: refused calls must leave no trace in the data folder, such as a
  // peaks file.
  const auto before = library();
  struct Case {
    std::string id;
    std::string channel;
  };
  for (const Case& c : std::vector<Case>{{ID, "voce"},
                                         {"../x", "voce"},
                                         {"a:b", "voce"},
                                         {"", "voce"},
                                         {".", "voce"},
                                         {"..", "voce"},
                                         {"a\\b", "voce"},
                                         {ID, "VOCE"}}) {
    auto url = call("audio_url", {{"id", c.id}, {"channel", c.channel}});
    EXPECT_FALSE(url.ok) << c.id;
    EXPECT_EQ(url.value, "Áudio '" + c.channel + "' da sessão '" + c.id + "' não encontrado.");
    // The peaks command answers an unknown channel with a message of its own, checked in the next
    // test, so "VOCE" is tried on the URL only.
    if (c.channel != "voce") continue;
    auto p = call("audio_peaks", {{"id", c.id}, {"channel", c.channel}});
    EXPECT_FALSE(p.ok) << c.id;
    EXPECT_EQ(p.value, url.value);
  }
  // The flag is global to the process; the base fixture's destructor puts the earlier value back.
  UI_ENGLISH = true;
  EXPECT_EQ(call("audio_url", {{"id", "../x"}, {"channel", "voce"}}).value,
            "Audio 'voce' for session '../x' not found.");
  EXPECT_EQ(library(), before);
}

TEST_F(AudioGroup, PeaksRefuseAChannelThatIsNeitherOfTheTwo) {
  start();
  // A file with the capitalised channel in its name does exist, so the refusal comes from the
  // channel check and not from a missing recording.
  write_file(recording(ID + "_Voce.wav"), wav16(1, 16000, {1}));
  EXPECT_EQ(peaks("Voce").value, "Canal inválido: 'Voce'.");
  UI_ENGLISH = true;
  EXPECT_EQ(peaks("").value, "Invalid channel: ''.");
}

// Each bin is the loudest sample of its stretch over 32768; -32768 reaches 1.
TEST_F(AudioGroup, PeaksAreTheLoudestSampleOfEachStretch) {
  start();
  std::vector<int16_t> samples(200, 0);
  // With 200 samples in 50 bins, sample 1 falls in bin 0, samples 5 and 6 in bin 1 and sample 199
  // in bin 49. In bin 1, 16384 wins over 100, giving 16384 / 32768 = 0.5. The size of -32768
  // doesn't fit 16 bits, so this sample also checks that the sign is dropped in a wider type.
  samples[1] = -32768;
  samples[5] = 16384;
  samples[6] = -100;
  samples[199] = 1;
  write_file(recording(ID + "_voce.wav"), wav16(1, 8000, samples));
  auto reply = peaks("voce", 50);  // 4 samples a bin
  ASSERT_TRUE(reply.ok) << reply.value;
  std::vector<float> expected(50, 0.0f);
  expected[0] = 1.0f;
  expected[1] = 0.5f;
  expected[49] = 1.0f / 32768.0f;
  EXPECT_EQ(peaks_of(reply), expected);
  // 200 frames at 8000 per second.
  EXPECT_EQ(reply.value.at("duration"), 0.025);
}

TEST_F(AudioGroup, StereoBinsSpanWholeFramesAndTheRemainderIsLeftOut) {
  start();
  // 48000 frames in 1500 bins: 32 frames, 64 samples each.
  std::vector<int16_t> stereo(96000, 0);
  stereo[63] = 300;  // the last sample of the first bin
  stereo[64] = 400;  // the first of the second
  write_file(recording(ID + "_outros.wav"), wav16(2, 48000, stereo));
  auto reply = peaks("outros");
  ASSERT_TRUE(reply.ok);
  auto got = peaks_of(reply);
  ASSERT_EQ(got.size(), 1500u);
  // The two loud samples are neighbours on either side of the bin's edge. A bin one sample too
  // long would show 400 here, and one sample too short would miss the 300.
  EXPECT_EQ(got[0], 300.0f / 32768.0f);
  EXPECT_EQ(got[1], 400.0f / 32768.0f);
  EXPECT_EQ(reply.value.at("duration"), 1.0);

  // 10050 frames in 5000 bins of 2: the last 50 frames fall outside every bin.
  std::vector<int16_t> mono(10050, 0);
  // The 5000 bins cover frames 0 to 9999, so this loud sample at 10040 must not show up in any of
  // them.
  mono[10040] = 32767;
  write_file(recording(ID + "_voce.wav"), wav16(1, 10050, mono));
  auto cut = peaks("voce", 5000);
  auto bins = peaks_of(cut);
  ASSERT_EQ(bins.size(), 5000u);
  EXPECT_EQ(*std::max_element(bins.begin(), bins.end()), 0.0f);
  // The duration still counts the frames left out of the bins: 10050 frames at 10050 per second.
  EXPECT_EQ(cut.value.at("duration"), 1.0);
}

TEST_F(AudioGroup, BinsAreAnUnsigned32BitNumberKeptBetween50And5000) {
  start();
  // 20000 frames are more than the largest bin count, so the recording's length never limits the
  // results below.
  write_file(recording(ID + "_voce.wav"), wav16(1, 16000, ramp(20000)));
  struct Case {
    Json bins;
    size_t expected;
  };
  // Numbers that fit 32 bits are accepted and then brought into range: 0 and 10 become 50, 100000
  // becomes 5000. A null case leaves the argument out and gets the default of 1500.
  for (const Case& c : std::vector<Case>{{10, 50},
                                         {50, 50},
                                         {0, 50},
                                         {777, 777},
                                         {100000, 5000},
                                         {std::numeric_limits<uint32_t>::max(), 5000},
                                         {nullptr, 1500}}) {
    auto reply = peaks("voce", c.bins);
    ASSERT_TRUE(reply.ok) << c.bins;
    EXPECT_EQ(reply.value.at("peaks").size(), c.expected) << c.bins;
  }
  // An explicit null counts as no value, just like leaving the argument out.
  auto given_null = call("audio_peaks", {{"id", ID}, {"channel", "voce"}, {"bins", nullptr}});
  EXPECT_EQ(given_null.value.at("peaks").size(), 1500u);
  struct Refusal {
    Json bins;
    std::string why;
  };
  // These are refused while the arguments are read, not brought into range. 1 << 32 is the first
  // integer too large for the type, one above the maximum accepted earlier.
  for (const Refusal& bad : std::vector<Refusal>{
           {-1, "invalid value: integer `-1`, expected u32"},
           {1.5, "invalid type: floating point `1.5`, expected u32"},
           {"100", "invalid type: string \"100\", expected u32"},
           {uint64_t{1} << 32, "invalid value: integer `4294967296`, expected u32"},
           {std::numeric_limits<uint64_t>::max(), "invalid value: integer `18446744073709551615`, expected u32"}}) {
    auto reply = peaks("voce", bad.bins);
    EXPECT_FALSE(reply.ok) << bad.bins;
    EXPECT_EQ(reply.value, "invalid args `bins` for command `audio_peaks`: " + bad.why);
  }
}

// A short recording gives one bin per frame; its cache then holds fewer bins
// than are asked for, so the next call computes again.
TEST_F(AudioGroup, ShortRecordingGivesABinPerFrameAndIsComputedEachTime) {
  start();
  const auto wav = recording(ID + "_voce.wav");
  write_file(wav, wav16(1, 1000, ramp(1000)));
  auto first = peaks();
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.value.at("peaks").size(), 1000u);
  EXPECT_EQ(first.value.at("duration"), 1.0);
  const std::string cache = read_file(recording(ID + "_voce.peaks"));
  ASSERT_EQ(cache.size(), 17u + 4 * 1000);
  // The length 9 is given because the text holds zero bytes, which would otherwise end it early.
  // After the version byte, E8 03 00 00 is 1000 in little-endian order.
  EXPECT_EQ(cache.substr(0, 9), std::string("PEAK\x01\xE8\x03\0\0", 9));

  // Same length, other samples: the cache from the first call holds 1000 bins against the 1500
  // asked for, so the reply must show the new level, 16384 / 32768 = 0.5.
  write_file(wav, wav16(1, 1000, std::vector<int16_t>(1000, 16384)));
  auto second = peaks();
  EXPECT_EQ(peaks_of(second), std::vector<float>(1000, 0.5f));
}

TEST_F(AudioGroup, PeaksAreCachedBesideTheRecordingAndReadFromThereNextTime) {
  start();
  const auto wav = recording(ID + "_voce.wav");
  // 32000 frames give 21 for each of the 1500 bins and last 2.0 seconds, the duration expected in
  // the cache.
  write_file(wav, wav16(1, 16000, ramp(32000)));
  auto first = peaks();
  ASSERT_TRUE(first.ok);
  const auto bins = peaks_of(first);
  ASSERT_EQ(bins.size(), 1500u);
  EXPECT_EQ(read_file(recording(ID + "_voce.peaks")), cache_bytes(1, bins, 2.0));

  // The recording is no longer read: even one that isn't a WAV any more.
  write_file(wav, "this is not a wav file");
  auto second = peaks();
  ASSERT_TRUE(second.ok) << second.value;
  // The whole reply is compared, so the duration has to come from the cache as well.
  EXPECT_EQ(second.value, first.value);
  // Another bin count doesn't fit the cache.
  auto other = peaks("voce", 60);
  // The cache holds 1500 bins, not 60, so the command goes back to the recording and reports that
  // it can't be read.
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.value, "não é um arquivo RIFF/WAVE");
}

TEST_F(AudioGroup, ACacheThatDoesntFitIsComputedAgainAndRewritten) {
  start();
  const auto wav = recording(ID + "_voce.wav");
  write_file(wav, wav16(1, 16000, std::vector<int16_t>(3000, -16384)));
  // The old cache says 0.25 and 9 seconds, the recording 0.5 and 0.1875 seconds, so the reply
  // shows which of the two was used.
  const std::vector<float> stale(1500, 0.25f);
  const std::string full = cache_bytes(1, stale, 9.0);
  const std::string wanted = cache_bytes(1, std::vector<float>(1500, 0.5f), 3000.0 / 16000.0);
  struct Case {
    const char* name;
    std::string cache;
  };
  // Each case spoils one thing in a cache that would otherwise be accepted. In "header only" the
  // count still says 1500 though no bins follow, and "cut short" lacks a single byte, so the
  // file's size has to match its count exactly.
  for (const Case& c : std::vector<Case>{{"version 2", cache_bytes(2, stale, 9.0)},
                                         {"another count", cache_bytes(1, std::vector<float>(1000, 0.25f), 9.0)},
                                         {"another magic", "KAEP" + full.substr(4)},
                                         {"cut short", full.substr(0, full.size() - 1)},
                                         {"header only", full.substr(0, 17)},
                                         {"empty", ""}}) {
    write_file(recording(ID + "_voce.peaks"), c.cache);
    auto reply = peaks();
    ASSERT_TRUE(reply.ok) << c.name;
    EXPECT_EQ(peaks_of(reply), std::vector<float>(1500, 0.5f)) << c.name;
    // The unusable cache is replaced byte for byte by a fresh one, not just passed over.
    EXPECT_EQ(read_file(recording(ID + "_voce.peaks")), wanted) << c.name;
  }
}

TEST_F(AudioGroup, RecordingsWithoutWholeSixteenBitFramesHaveADurationButNoPeaks) {
  start();
  struct Case {
    const char* name;
    std::string wav;
    double duration;
  };
  // 8000 samples of 4 bytes, half a second at 16000 per second. The 24-bit case has 4000 stereo
  // frames of 6 bytes at 8000 per second, also half a second.
  std::string floats(4 * 8000, '\0');
  for (const Case& c : std::vector<Case>{{"32-bit float", wav_bytes(3, 1, 16000, 32, floats), 0.5},
                                         {"24-bit", wav_bytes(1, 2, 8000, 24, std::string(6 * 4000, '\0')), 0.5},
                                         {"no samples", wav16(1, 16000, {}), 0.0},
                                         {"half a stereo frame", wav16(2, 16000, {5}), 0.0}}) {
    write_file(recording(ID + "_voce.wav"), c.wav);
    auto reply = peaks();
    ASSERT_TRUE(reply.ok) << c.name;
    EXPECT_EQ(reply.value.at("peaks"), Json::array()) << c.name;
    EXPECT_EQ(reply.value.at("duration"), c.duration) << c.name;
    // Without peaks nothing is cached, so a later call looks at the recording again.
    EXPECT_FALSE(std::filesystem::exists(recording(ID + "_voce.peaks"))) << c.name;
  }
}

TEST_F(AudioGroup, AnUnfinishedHeaderIsReadToTheEndOfTheFile) {
  start();
  write_file(recording(ID + "_voce.wav"), wav_bytes(1, 1, 100, 16, pcm16(std::vector<int16_t>(100, 8192)), 0));
  auto reply = peaks();
  ASSERT_TRUE(reply.ok);
  // One bin for each of the 100 frames, since 1500 were asked for and there are fewer; 8192 /
  // 32768 is 0.25.
  EXPECT_EQ(peaks_of(reply), std::vector<float>(100, 0.25f));
  EXPECT_EQ(reply.value.at("duration"), 1.0);
}

TEST_F(AudioGroup, UsageCountsTheRegularFilesOfTheRecordingsFolder) {
  start();
  EXPECT_EQ(call("recordings_usage").value, Json::parse(R"({"files": 0, "bytes": 0})"));
  write_file(recording(ID + "_voce.wav"), std::string(1000, 'w'));
  write_file(recording(ID + "_voce.mp3"), std::string(100, 'm'));
  write_file(recording(ID + "_voce.peaks"), std::string(10, 'p'));
  write_file(recording("solto"), "1");
  write_file(recording("pasta/dentro.wav"), std::string(5000, 'x'));
  // Neither this link nor the file inside the subfolder counts. What remains is 1000 + 100 + 10 +
  // 1 = 1111 bytes in 4 files, whatever their extension.
  std::filesystem::create_symlink(recording(ID + "_voce.wav"), recording("link_voce.wav"));
  auto reply = call("recordings_usage");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, Json::parse(R"({"files": 4, "bytes": 1111})"));
}

TEST_F(AudioGroup, PruningWithoutAnAgeKeepsOnlyTheMeetingsStillInUse) {
  start();
  const std::string recording_id = "20260307-150000-000";
  const std::string stopping_id = "20260307-151000-000";
  const std::string transcribing_id = "20260307-152000-000";
  const std::string summarizing_id = "20260307-153000-000";
  save_meeting(ID);
  write_file(recording(ID + "_voce.wav"), std::string(1000, 'w'));
  write_file(recording(ID + "_voce.mp3"), std::string(100, 'm'));
  write_file(recording(ID + "_voce.peaks"), std::string(10, 'p'));
  // Waiting for a summary doesn't protect a recording, unlike being recorded, stopped or
  // transcribed, so these 7 bytes are among those removed.
  write_file(recording(summarizing_id + "_outros.wav"), std::string(7, 's'));
  write_file(recording("sem-sublinhado"), "12");
  for (const auto& id : {recording_id, stopping_id, transcribing_id}) {
    write_file(recording(id + "_voce.wav"), "keep");
  }
  write_file(recording("pasta/dentro.wav"), "x");
  std::filesystem::create_symlink(recording(ID + "_voce.wav"), recording("link_voce.wav"));
  {
    // The block ends the hold on the session manager before the command runs, because the command
    // has to consult the same manager.
    auto manager = session::lock_session_manager(*sessions_);
    session::SessionRecord current;
    current.id = recording_id;
    manager->current = current;
    manager->transcribing.insert(transcribing_id);
    manager->summarizing.insert(summarizing_id);
  }
  CURRENT_RECORDING_ID.set(stopping_id);
  auto reply = call("prune_recordings", {{"olderThanDays", nullptr}});
  // Cleared before the first ASSERT, which could leave the test early and let this process-wide id
  // reach later tests.
  CURRENT_RECORDING_ID.clear();
  ASSERT_TRUE(reply.ok) << reply.value;
  // 1000 + 100 + 10 + 7 + 2 bytes, the last from a file whose name has no underscore and so no id
  // to protect it.
  EXPECT_EQ(reply.value, Json::parse(R"({"files": 5, "bytes": 1119})"));

  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(config::recordings_dir())) {
    left.insert(entry.path().filename().string());
  }
  // The subfolder stays, and so does the link, even though the file it points to is gone.
  EXPECT_EQ(left, (std::set<std::string>{recording_id + "_voce.wav", stopping_id + "_voce.wav",
                                         transcribing_id + "_voce.wav", "pasta", "link_voce.wav"}));
  // The meeting stays, without recordings.
  EXPECT_TRUE(std::filesystem::exists(config::notes_dir() / (ID + ".json")));
}

TEST_F(AudioGroup, PruningByAgeRemovesFilesAtLeastThatOld) {
  start();
  // The manual clock's calendar stands at 2025-01-01T00:00:00Z.
  const int64_t now = 1735689600;
  const int64_t day = 86400;
  struct File {
    std::string name;
    int64_t mtime;
    bool removed;
  };
  // The limit is inclusive: with an age of 2 days, a file exactly 172800 seconds old goes and one
  // a second younger stays.
  const std::vector<File> files = {
      {"a_voce.wav", now - 2 * day, true},       // exactly the limit
      {"b_voce.wav", now - 2 * day + 1, false},  // a second younger
      {"c_voce.wav", now - 400 * day, true},
      {"d_voce.wav", now + 3600, false},  // modified in the future
      {"e_voce.wav", 0, true},
  };
  for (const File& f : files) {
    // Each file holds its own 10-character name, so the three removed make the 30 bytes expected
    // below.
    write_file(recording(f.name), f.name);
    set_mtime(recording(f.name), f.mtime);
  }
  auto reply = call("prune_recordings", {{"olderThanDays", 2}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value, Json::parse(R"({"files": 3, "bytes": 30})"));
  for (const File& f : files) EXPECT_EQ(std::filesystem::exists(recording(f.name)), !f.removed) << f.name;

  // No age can be so large that it wraps around to remove everything.
  EXPECT_EQ(call("prune_recordings", {{"olderThanDays", std::numeric_limits<uint64_t>::max()}}).value,
            Json::parse(R"({"files": 0, "bytes": 0})"));
  // An age of 0 takes everything up to now.
  EXPECT_EQ(call("prune_recordings", {{"olderThanDays", 0}}).value, Json::parse(R"({"files": 1, "bytes": 10})"));
  // An age of 0 took only b_voce.wav. This file is dated an hour ahead of the clock, so it is not
  // yet 0 days old.
  EXPECT_TRUE(std::filesystem::exists(recording("d_voce.wav")));
}

TEST_F(AudioGroup, PruningAMissingFolderRemovesNothingAndAnUnlistableOneFails) {
  start();
  std::filesystem::remove_all(config::recordings_dir());
  auto none = call("prune_recordings");
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.value, Json::parse(R"({"files": 0, "bytes": 0})"));
  EXPECT_EQ(call("recordings_usage").value, none.value);

  // A regular file in the folder's place makes the listing fail with an error other than
  // "missing". Pruning reports it, while the usage command still answers zeros.
  write_file(config::recordings_dir(), "not a folder");
  auto failed = call("prune_recordings");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "Not a directory (os error 20)");
  EXPECT_EQ(call("recordings_usage").value, none.value);

  // The folder still can't be listed here, yet the reply is about the argument: arguments are
  // checked before the disk is touched. The rfind from position 0 tests that the message starts
  // with this text.
  for (const Json& bad : {Json(-3), Json(0.5)}) {
    auto reply = call("prune_recordings", {{"olderThanDays", bad}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value.get<std::string>().rfind("invalid args `olderThanDays` for command `prune_recordings`: ", 0),
              0u);
  }
}

}  // namespace
}  // namespace orlavine::commands
