// What the transcription, live and worker tests share: a temporary home and
// temporary folder, the fake service, a manual clock and recordings made of
// tones and silences.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "fakes/fake_service.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "transcribe/transcriber.h"
#include "wav_fixtures.h"

namespace orlavine::testing {

// `seconds` of a loud 440 Hz tone (speech to the segmenter), or of silence.
inline std::vector<int16_t> tone(double seconds) {
  std::vector<int16_t> out(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 16000.0));
  }
  return out;
}
inline std::vector<int16_t> silence(double seconds) {
  return std::vector<int16_t>(static_cast<std::size_t>(seconds * 16000), 0);
}
inline std::vector<int16_t> concat(std::initializer_list<std::vector<int16_t>> parts) {
  std::vector<int16_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The uploaded file of a speech-to-text request (the first part of its form).
inline std::string audio_part(const std::string& body) {
  const auto start = body.find("\r\n\r\n");
  if (start == std::string::npos) return {};
  const auto end = body.find("\r\n--", start + 4);
  return body.substr(start + 4, end == std::string::npos ? std::string::npos : end - start - 4);
}

class PipelineTest : public TempHomeTest {
 protected:
  PipelineTest() {
    const char* old = std::getenv("TMPDIR");
    if (old) old_tmpdir_ = old;
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  ~PipelineTest() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // What is left in the system's temporary folder (the scratch folders).
  std::vector<std::filesystem::path> scratch_left() const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp_.path())) out.push_back(e.path());
    return out;
  }

  std::filesystem::path wav(const std::string& name, const std::vector<int16_t>& samples, uint16_t channels = 1) {
    const auto path = home_.data_dir() / "recordings" / name;
    std::vector<int16_t> interleaved;
    for (int16_t s : samples) {
      for (uint16_t c = 0; c < channels; ++c) interleaved.push_back(s);
    }
    write_file(path, wav16(channels, 16000, interleaved));
    return path;
  }

  TempDir tmp_;
  std::optional<std::string> old_tmpdir_;
  FakeService service_;
  ManualClock clock_;
  config::Config config_;
  transcribe::AccountToken token_ = []() -> Result<std::string> { return std::string("tok"); };
};

}  // namespace orlavine::testing
