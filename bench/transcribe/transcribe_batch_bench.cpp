// The batch preparation of a meeting's audio for speech-to-text, measured
// next to its anchors in one run:
//  - decoding one 48 kHz channel of an hour, next to `cat` of the same file;
//  - preparing both channels (decode, down-mix, resample, segment, encode
//    every chunk to MP3 the way the batch transcription does it), next to two
//    `lame -m m -b 32 -q 6` runs in parallel on the channels' 16 kHz samples;
//  - the peak resident memory of that preparation (getrusage of a fresh
//    process) for one hour and for three hours, the median of three runs
//    each with their spread;
//  - the same peak for one hour when one piece of the microphone channel
//    failed and is asked again: read back from its stretch of the recording
//    (what the retry does), next to decoding the whole channel to take it
//    from (what it did before).
//
// ORLAVINE_BENCH_SECONDS shortens the hour (default 3600).

#include <fmt/core.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/allocator.h"
#include "core/task_set.h"
#include "transcribe/batch_chunks.h"
#include "transcribe/mp3.h"
#include "transcribe/wav_decoder.h"
#include "transcribe/wav_reader.h"

namespace {

namespace fs = std::filesystem;
using namespace orlavine;
using namespace orlavine::transcribe;

constexpr uint32_t CAPTURE_RATE = 48000;
const char* const CHANNELS[] = {"voce", "outros"};

double audio_seconds() {
  const char* env = std::getenv("ORLAVINE_BENCH_SECONDS");
  return env != nullptr ? std::max(1.0, std::atof(env)) : 3600.0;
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Rng {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33);
  }
  double uniform() { return next() / 2147483648.0; }
};

void put_le(std::ofstream& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void write_header(std::ofstream& out, uint32_t rate, uint64_t samples) {
  out.write("RIFF", 4);
  put_le(out, 36 + samples * 2, 4);
  out.write("WAVEfmt ", 8);
  put_le(out, 16, 4);
  put_le(out, 1, 2);
  put_le(out, 1, 2);
  put_le(out, rate, 4);
  put_le(out, rate * 2, 4);
  put_le(out, 2, 2);
  put_le(out, 16, 2);
  out.write("data", 4);
  put_le(out, samples * 2, 4);
}

// Talk spurts of 1–8 s (voiced harmonics with noise under a syllable-rate
// envelope) separated by pauses of 0.3–12 s (mostly short) of room noise.
// `repeat` copies of the same audio follow each other (a longer meeting).
void write_meeting_channel(const fs::path& path, double seconds, uint64_t seed, int repeat) {
  const uint64_t n = static_cast<uint64_t>(seconds * CAPTURE_RATE);
  std::vector<int16_t> all;
  all.reserve(n);
  Rng rng{seed};
  bool talking = false;
  uint64_t phase_end = 0;
  double pitch = 140.0;
  for (uint64_t i = 0; i < n; ++i) {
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
    all.push_back(static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0)));
  }
  std::ofstream out(path, std::ios::binary);
  write_header(out, CAPTURE_RATE, n * static_cast<uint64_t>(repeat));
  for (int r = 0; r < repeat; ++r) {
    out.write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(n * 2));
  }
}

struct Prepared {
  size_t chunks = 0;
  uint64_t mp3_bytes = 0;
  ChunkPlan first_voce;  // the piece that "failed", for the retry runs
};

void check(const Status& done) {
  if (!done.ok()) {
    std::fprintf(stderr, "%s\n", done.error().full_text().c_str());
    std::abort();
  }
}

// Both channels prepared side by side as the batch transcription does it:
// each chunk's task starts once one of the four encoders is free for it and
// writes the chunk's file (there it would go on to its request). The tasks
// that ended are collected as the planning goes on.
Prepared prepare_meeting(const fs::path& dir) {
  TranscriberSettings settings;
  std::atomic<size_t> chunks{0};
  std::atomic<uint64_t> bytes{0};
  ChunkPlan first_voce;
  std::stop_source ended;
  ended.request_stop();
  auto channel = [&](const std::string& name) {
    const fs::path wav = dir / (name + ".wav");
    TaskSet<Status> tasks;
    size_t part = 0;
    Status planned = plan_channel_chunks(wav, [&](ChunkPlan plan) {
      if (part == 0 && name == CHANNELS[0]) first_voce = plan;
      Semaphore::Permit encoder = *settings.encoders.acquire({});
      while (auto done = tasks.join_next(ended.get_token())) check(*done);
      const fs::path file = dir / name / fmt::format("part_{:04}.mp3", part++);
      tasks.spawn("encode", [wav, file, plan = std::move(plan), encoder = std::move(encoder)](
                                std::stop_token stop) mutable {
        return write_planned_chunk(std::move(encoder), wav, plan, file, stop);
      });
      return true;
    });
    check(planned);
    while (auto done = tasks.join_next()) check(*done);
    for (const auto& e : fs::directory_iterator(dir / name)) {
      bytes += fs::file_size(e.path());
      ++chunks;
    }
  };
  std::thread other([&] { channel(CHANNELS[1]); });
  channel(CHANNELS[0]);
  other.join();
  return {chunks.load(), bytes.load(), std::move(first_voce)};
}

// The failed piece asked again after the preparation. "range": encoded from
// its own stretch of the recording, as the retry does; "whole": taken from the
// whole channel decoded at once, as it was done before.
void retry_piece(const fs::path& dir, const ChunkPlan& plan, const std::string& how) {
  const fs::path wav = dir / (std::string(CHANNELS[0]) + ".wav");
  const fs::path file = dir / "retry" / "part_0000.mp3";
  if (how == "range") {
    TranscriberSettings settings;
    check(write_planned_chunk(*settings.encoders.acquire({}), wav, plan, file));
    return;
  }
  const std::vector<int16_t> recording = *decode_wav(wav);
  SpeechChunk chunk;
  chunk.index_map = plan.index_map;
  for (size_t i = 0; i < plan.index_map.size(); ++i) {
    const uint64_t end = i + 1 < plan.index_map.size() ? plan.index_map[i + 1].offset : plan.length;
    const auto from = recording.begin() + static_cast<std::ptrdiff_t>(plan.index_map[i].index);
    chunk.samples.insert(chunk.samples.end(), from, from + static_cast<std::ptrdiff_t>(end - plan.index_map[i].offset));
  }
  auto encoded = encode_chunk_mp3(std::move(chunk), file);
  if (!encoded.ok()) check(Err(std::move(encoded).error()));
}

struct ChildRun {
  double seconds = 0;
  long peak_kb = 0;
  std::string output;
};

// The preparation in a process of its own, so its peak memory is its own.
// getrusage's figure for the child also covers the copy of this process it
// was forked as, before its exec; this process is far smaller than the
// preparation when it forks (its large buffers are unmapped when freed).
ChildRun run_child(const fs::path& dir, const char* retry = "none") {
  const fs::path report = dir / "report.txt";
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/proc/self/exe", "transcribe_batch_bench", "--prepare", dir.c_str(), report.c_str(), retry, nullptr);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  ChildRun run;
  run.seconds = since(t0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "preparation in %s failed\n", dir.c_str());
    std::exit(1);
  }
  run.peak_kb = usage.ru_maxrss;
  std::ifstream in(report);
  std::getline(in, run.output);
  return run;
}

double timed_shell(const std::string& cmd) {
  auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
  return since(t0);
}

// The channel's 16 kHz samples as a WAV, for the lame anchor.
void write_16k(const fs::path& wav, const fs::path& out_path) {
  WavReader reader = *WavReader::open(wav);
  std::ofstream out(out_path, std::ios::binary);
  write_header(out, 16000, reader.size());
  for (uint64_t at = 0; at < reader.size();) {
    auto block = *reader.read(at);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
    at += block.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--prepare") {
    return_large_blocks_to_the_system();  // as the program does at its start
    Prepared p = prepare_meeting(argv[2]);
    if (std::string(argv[4]) != "none") retry_piece(argv[2], p.first_voce, argv[4]);
    std::ofstream(argv[3]) << fmt::format("{} chunks, {:.1f} MB of MP3", p.chunks, p.mp3_bytes / 1e6);
    return 0;
  }

  const double seconds = audio_seconds();
  std::string tmpl = (fs::temp_directory_path() / "orlavine-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const fs::path root = tmpl;
  const fs::path hour = root / "1h", three = root / "3h";
  fs::create_directories(hour);
  fs::create_directories(three);
  std::fprintf(stderr, "writing %.0f s and %.0f s of two-channel audio at 48 kHz...\n", seconds, 3 * seconds);
  {
    std::vector<std::thread> writers;
    for (int c = 0; c < 2; ++c) {
      writers.emplace_back([&, c] { write_meeting_channel(hour / (std::string(CHANNELS[c]) + ".wav"), seconds, c + 1, 1); });
      writers.emplace_back([&, c] { write_meeting_channel(three / (std::string(CHANNELS[c]) + ".wav"), seconds, c + 1, 3); });
    }
    for (auto& w : writers) w.join();
  }

  // Decoding one channel, the file already in the page cache for both.
  const fs::path voce = hour / "voce.wav";
  timed_shell("cat '" + voce.string() + "' > /dev/null");
  const double cat_s = timed_shell("cat '" + voce.string() + "' > /dev/null");
  auto t0 = std::chrono::steady_clock::now();
  {
    WavReader reader = *WavReader::open(voce);
    uint64_t sum = 0;
    for (uint64_t at = 0; at < reader.size();) {
      auto block = *reader.read(at);
      sum += static_cast<uint16_t>(block[0]);
      at += block.size();
    }
    if (sum == 1) std::fprintf(stderr, " ");
  }
  const double stream_s = since(t0);
  t0 = std::chrono::steady_clock::now();
  const size_t whole = decode_wav(voce)->size();
  const double whole_s = since(t0);

  // The anchor: two lame runs in parallel on the 16 kHz samples.
  for (const char* c : CHANNELS) write_16k(hour / (std::string(c) + ".wav"), root / (std::string(c) + "_16k.wav"));
  std::string lame;
  for (const char* c : CHANNELS) {
    lame += fmt::format("lame --silent -m m -b 32 -q 6 '{0}/{1}_16k.wav' '{0}/{1}_lame.mp3' & ", root.string(), c);
  }
  lame += "wait";
  const double lame_s = timed_shell(lame);
  const double lame_mb = static_cast<double>(fs::file_size(root / "voce_lame.mp3") + fs::file_size(root / "outros_lame.mp3")) / 1e6;

  // Each length is prepared three times, the two taking turns, so that the
  // spread of one length's peaks shows the noise the two are compared within.
  constexpr int RUNS = 3;
  std::vector<ChildRun> ones, threes, ranges, wholes;
  for (int i = 0; i < RUNS; ++i) {
    ones.push_back(run_child(hour));
    threes.push_back(run_child(three));
    ranges.push_back(run_child(hour, "range"));
    wholes.push_back(run_child(hour, "whole"));
  }
  // The 1x preparation's time is its median too, next to the one lame run.
  std::sort(ones.begin(), ones.end(), [](const ChildRun& a, const ChildRun& b) { return a.seconds < b.seconds; });
  const ChildRun one = ones[RUNS / 2];
  auto by_peak = [](const ChildRun& a, const ChildRun& b) { return a.peak_kb < b.peak_kb; };
  std::sort(ones.begin(), ones.end(), by_peak);
  std::sort(threes.begin(), threes.end(), by_peak);
  std::sort(ranges.begin(), ranges.end(), by_peak);
  std::sort(wholes.begin(), wholes.end(), by_peak);
  const ChildRun& three_h = threes[RUNS / 2];

  std::printf("batch preparation, %.0f s of two-channel 48 kHz audio\n\n", seconds);
  std::printf("%-52s %10s %10s %8s\n", "what", "ours", "anchor", "ratio");
  std::printf("%-52s %9.3fs %9.3fs %7.2fx  (anchor: cat; %zu samples)\n", "decode one channel, block by block", stream_s,
              cat_s, stream_s / cat_s, whole);
  std::printf("%-52s %9.3fs %9.3fs %7.2fx  (anchor: cat)\n", "decode one channel, whole (decode_wav)", whole_s, cat_s,
              whole_s / cat_s);
  std::printf("%-52s %9.3fs %9.3fs %7.2fx  (anchor: 2 x lame in parallel, %.1f MB; ours %s)\n",
              "prepare both channels (decode, segment, encode)", one.seconds, lame_s, lame_s / one.seconds, lame_mb,
              one.output.c_str());
  std::printf("%-52s %8.1fMB  (median of %d; %.1f to %.1f MB)\n", "peak memory of the preparation, 1x length",
              ones[RUNS / 2].peak_kb / 1024.0, RUNS, ones.front().peak_kb / 1024.0, ones.back().peak_kb / 1024.0);
  std::printf("%-52s %8.1fMB  (median of %d; %.1f to %.1f MB; %.1f s, %s)\n",
              "peak memory of the preparation, 3x length", three_h.peak_kb / 1024.0, RUNS,
              threes.front().peak_kb / 1024.0, threes.back().peak_kb / 1024.0, three_h.seconds, three_h.output.c_str());
  std::printf("%-52s %8.1fMB  (median of %d; %.1f to %.1f MB)\n", "peak, 1x, one failed piece read from its range",
              ranges[RUNS / 2].peak_kb / 1024.0, RUNS, ranges.front().peak_kb / 1024.0, ranges.back().peak_kb / 1024.0);
  std::printf("%-52s %8.1fMB  (median of %d; %.1f to %.1f MB)\n", "peak, 1x, one failed piece from the whole channel",
              wholes[RUNS / 2].peak_kb / 1024.0, RUNS, wholes.front().peak_kb / 1024.0, wholes.back().peak_kb / 1024.0);

  if (std::getenv("ORLAVINE_BENCH_KEEP") == nullptr) {
    std::error_code ec;
    fs::remove_all(root, ec);
  } else {
    std::fprintf(stderr, "kept %s\n", root.c_str());
  }
  return 0;
}
