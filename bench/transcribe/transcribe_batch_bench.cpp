// One hour of a two-channel meeting (two 48 kHz mono WAV recordings, as the
// capture writes them) prepared for speech-to-text the way the batch
// transcription does it: decode and resample to 16 kHz, segment with the batch
// target, and encode every speech chunk as a 32 kbit/s MP3. Times are shown as
// real-time factors (processing time / audio time) next to the `lame`
// command-line encoder run on the same 16 kHz samples.
//
// ORLAVINE_BENCH_SECONDS shortens the audio (default 3600).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "transcribe/mp3.h"
#include "transcribe/segmenter.h"
#include "transcribe/wav_decoder.h"

namespace {

namespace fs = std::filesystem;
using namespace orlavine::transcribe;

constexpr uint32_t CAPTURE_RATE = 48000;

double audio_seconds() {
  const char* env = std::getenv("ORLAVINE_BENCH_SECONDS");
  return env != nullptr ? std::max(1.0, std::atof(env)) : 3600.0;
}

struct Rng {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33);
  }
  double uniform() { return next() / 2147483648.0; }
};

void put_le(std::ofstream& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Talk spurts of 1–8 s (voiced harmonics with noise under a syllable-rate
// envelope) separated by pauses of 0.3–12 s (mostly short) of room noise.
void write_meeting_channel(const fs::path& path, double seconds, uint64_t seed) {
  const uint64_t n = static_cast<uint64_t>(seconds * CAPTURE_RATE);
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4);
  put_le(out, static_cast<uint32_t>(36 + n * 2), 4);
  out.write("WAVEfmt ", 8);
  put_le(out, 16, 4);
  put_le(out, 1, 2);
  put_le(out, 1, 2);
  put_le(out, CAPTURE_RATE, 4);
  put_le(out, CAPTURE_RATE * 2, 4);
  put_le(out, 2, 2);
  put_le(out, 16, 2);
  out.write("data", 4);
  put_le(out, static_cast<uint32_t>(n * 2), 4);

  Rng rng{seed};
  std::vector<int16_t> block;
  block.reserve(1 << 16);
  uint64_t i = 0;
  bool talking = false;
  uint64_t phase_end = 0;
  double pitch = 140.0;
  while (i < n) {
    if (i >= phase_end) {
      talking = !talking;
      const double u = rng.uniform();
      const double len = talking ? 1.0 + 7.0 * u : 0.3 + 11.7 * u * u;  // the other side talks meanwhile
      phase_end = i + static_cast<uint64_t>(len * CAPTURE_RATE);
      pitch = 100.0 + 120.0 * rng.uniform();
    }
    const double t = static_cast<double>(i) / CAPTURE_RATE;
    double v = (rng.uniform() - 0.5) * 60.0;  // room noise
    if (talking) {
      const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4.0 * t);
      double voiced = 0.0;
      for (int h = 1; h <= 4; ++h) voiced += std::sin(2 * M_PI * pitch * h * t) / h;
      v += envelope * (6000.0 * voiced + (rng.uniform() - 0.5) * 1500.0);
    }
    block.push_back(static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0)));
    ++i;
    if (block.size() == block.capacity() || i == n) {
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
      block.clear();
    }
  }
}

struct Meeting {
  fs::path dir;
  double seconds = 0;
  std::vector<fs::path> channels;
  Meeting() {
    seconds = audio_seconds();
    std::string tmpl = (fs::temp_directory_path() / "orlavine-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    channels = {dir / "meeting_voce.wav", dir / "meeting_outros.wav"};
    std::fprintf(stderr, "writing %.0f s of two-channel audio at 48 kHz...\n", seconds);
    std::thread a([&] { write_meeting_channel(channels[0], seconds, 1); });
    write_meeting_channel(channels[1], seconds, 2);
    a.join();
  }
  ~Meeting() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Meeting& meeting() {
  static Meeting m;
  return m;
}

struct ChannelStats {
  double decode = 0, segment = 0, encode = 0;
  size_t chunks = 0, chunk_samples = 0, mp3_bytes = 0;
};

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

ChannelStats prepare_channel(const fs::path& wav, const fs::path& chunk_dir) {
  ChannelStats s;
  auto t0 = std::chrono::steady_clock::now();
  auto samples = decode_wav(wav);
  if (!samples.ok()) std::abort();
  s.decode = since(t0);

  t0 = std::chrono::steady_clock::now();
  Segmenter seg = segmenter_new(BATCH_TARGET_SAMPLES);
  std::vector<SpeechChunk> chunks = segmenter_push(seg, *samples);
  if (auto last = segmenter_finish(std::move(seg))) chunks.push_back(std::move(*last));
  s.segment = since(t0);

  t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < chunks.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "part_%04zu.mp3", i);
    const fs::path file = chunk_dir / name;
    s.chunk_samples += chunks[i].samples.size();
    if (!encode_chunk_mp3(std::move(chunks[i]), file).ok()) std::abort();
    s.mp3_bytes += fs::file_size(file);
  }
  s.encode = since(t0);
  s.chunks = chunks.size();
  return s;
}

// The whole batch preparation, both channels on their own threads as the
// batch transcription runs them.
void BM_BatchPreparation(benchmark::State& state) {
  Meeting& m = meeting();
  ChannelStats a, b;
  double wall = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::thread other([&] { a = prepare_channel(m.channels[0], m.dir / "voce"); });
    b = prepare_channel(m.channels[1], m.dir / "outros");
    other.join();
    wall = since(t0);
    state.SetIterationTime(wall);
  }
  state.counters["audio_s"] = m.seconds;
  state.counters["rtf"] = wall / m.seconds;
  state.counters["decode_rtf"] = (a.decode + b.decode) / (2 * m.seconds);
  state.counters["segment_rtf"] = (a.segment + b.segment) / (2 * m.seconds);
  state.counters["encode_rtf"] = (a.encode + b.encode) / (2 * m.seconds);
  state.counters["chunks"] = static_cast<double>(a.chunks + b.chunks);
  state.counters["speech_share"] = static_cast<double>(a.chunk_samples + b.chunk_samples) / (2 * m.seconds * 16000);
  state.counters["mp3_MB"] = static_cast<double>(a.mp3_bytes + b.mp3_bytes) / 1e6;
}
BENCHMARK(BM_BatchPreparation)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

// The 16 kHz samples of one channel, written once for the encoder comparison.
struct Decoded {
  std::vector<int16_t> samples;
  fs::path wav;
  Decoded() {
    samples = *decode_wav(meeting().channels[0]);
    wav = meeting().dir / "voce_16k.wav";
    std::ofstream out(wav, std::ios::binary);
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put_le(out, 36 + bytes, 4);
    out.write("WAVEfmt ", 8);
    put_le(out, 16, 4);
    put_le(out, 1, 2);
    put_le(out, 1, 2);
    put_le(out, 16000, 4);
    put_le(out, 32000, 4);
    put_le(out, 2, 2);
    put_le(out, 16, 2);
    out.write("data", 4);
    put_le(out, bytes, 4);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
  }
};

Decoded& decoded() {
  static Decoded d;
  return d;
}

// Our encoder on one whole channel at 16 kHz (no silence cut).
void BM_EncodeWholeChannel(benchmark::State& state) {
  Decoded& d = decoded();
  const fs::path out = meeting().dir / "ours.mp3";
  double wall = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!encode_mp3(d.samples, out, CHUNK_BITRATE).ok()) std::abort();
    wall = since(t0);
    state.SetIterationTime(wall);
  }
  state.counters["rtf"] = wall / meeting().seconds;
  state.counters["mp3_MB"] = static_cast<double>(fs::file_size(out)) / 1e6;
}
BENCHMARK(BM_EncodeWholeChannel)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

// The lame command-line encoder on the same samples with the same settings.
void BM_LameCommandLine(benchmark::State& state) {
  Decoded& d = decoded();
  const fs::path out = meeting().dir / "lame.mp3";
  const std::string cmd = "lame --silent -m m -b 32 -q 6 '" + d.wav.string() + "' '" + out.string() + "'";
  double wall = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("lame failed (is the lame package installed?)");
      return;
    }
    wall = since(t0);
    state.SetIterationTime(wall);
  }
  state.counters["rtf"] = wall / meeting().seconds;
  state.counters["mp3_MB"] = static_cast<double>(fs::file_size(out)) / 1e6;
}
BENCHMARK(BM_LameCommandLine)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
