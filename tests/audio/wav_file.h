// Reads back the 16-bit PCM WAV files the capture writes, checking the header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orlavine::testing {

struct WavFile {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  std::vector<int16_t> samples;
};

// Nothing when the bytes are not a well-formed 16-bit PCM WAV whose sizes
// agree with what the file holds.
inline std::optional<WavFile> parse_wav(const std::string& b) {
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8)); };
  auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | (uint32_t{u16(at + 2)} << 16)); };
  if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 8, "WAVEfmt ") != 0) return std::nullopt;
  if (u32(16) != 16 || u16(20) != 1 || u16(34) != 16 || b.compare(36, 4, "data") != 0) return std::nullopt;
  WavFile w;
  w.channels = u16(22);
  w.sample_rate = u32(24);
  if (u32(28) != w.sample_rate * w.channels * 2 || u16(32) != w.channels * 2) return std::nullopt;
  uint32_t data = u32(40);
  if (u32(4) != 36 + data || 44 + uint64_t{data} > b.size()) return std::nullopt;
  for (size_t at = 44; at < 44 + data; at += 2) w.samples.push_back(static_cast<int16_t>(u16(at)));
  return w;
}

}  // namespace orlavine::testing
