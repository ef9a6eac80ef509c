// What recording costs: one hour of 48 kHz stereo float microphone input,
// in 10 ms device buffers, mixed down, limited and written to a WAV file.
// The "rtf" counter is the real-time factor (seconds of audio per second spent).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <span>
#include <vector>

#include "audio/mic_mix.h"
#include "audio/wav_writer.h"

namespace {

using namespace orlavine::audio;

constexpr uint32_t RATE = 48000;
constexpr uint16_t CHANNELS = 2;
constexpr size_t FRAMES_PER_BUFFER = RATE / 100;
constexpr size_t SECONDS = 3600;

// A second of speech-like input, so the limiter sees every range of values.
std::vector<float> one_second() {
  std::vector<float> s(size_t{RATE} * CHANNELS);
  for (size_t i = 0; i < RATE; ++i) {
    const float env = 0.5f + 0.5f * std::sin(2.0f * 3.14159265f * 3.0f * float(i) / RATE);
    s[2 * i] = env * std::sin(2.0f * 3.14159265f * 220.0f * float(i) / RATE);
    s[2 * i + 1] = env * 0.6f * std::sin(2.0f * 3.14159265f * 330.0f * float(i) / RATE);
  }
  return s;
}

std::filesystem::path scratch_file() {
  return std::filesystem::temp_directory_path() / ("orlavine-bench-" + std::to_string(::getpid()) + ".wav");
}

// The callback's work and the writer's, one after the other on one thread.
void BM_MicPathOneHour(benchmark::State& state) {
  const auto input = one_second();
  const auto path = scratch_file();
  for (auto _ : state) {
    auto writer = WavWriter::create(path, {1, RATE});
    for (size_t sec = 0; sec < SECONDS; ++sec) {
      for (size_t at = 0; at < input.size(); at += FRAMES_PER_BUFFER * CHANNELS) {
        auto chunk = downmix_limit(std::span<const float>(input).subspan(at, FRAMES_PER_BUFFER * CHANNELS), CHANNELS);
        for (int16_t s : chunk) (void)writer->write_sample(s);
      }
    }
    (void)writer->finalize();
  }
  std::filesystem::remove(path);
  state.counters["rtf"] = benchmark::Counter(double(SECONDS) * double(state.iterations()),
                                             benchmark::Counter::kIsRate);
  state.counters["audio_s"] = double(SECONDS);
}
BENCHMARK(BM_MicPathOneHour)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The callback's share alone: the down-mix and the limiter.
void BM_DownmixLimitOneHour(benchmark::State& state) {
  const auto input = one_second();
  for (auto _ : state) {
    for (size_t sec = 0; sec < SECONDS; ++sec) {
      for (size_t at = 0; at < input.size(); at += FRAMES_PER_BUFFER * CHANNELS) {
        auto chunk = downmix_limit(std::span<const float>(input).subspan(at, FRAMES_PER_BUFFER * CHANNELS), CHANNELS);
        benchmark::DoNotOptimize(chunk.data());
      }
    }
  }
  state.counters["rtf"] = benchmark::Counter(double(SECONDS) * double(state.iterations()),
                                             benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DownmixLimitOneHour)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
