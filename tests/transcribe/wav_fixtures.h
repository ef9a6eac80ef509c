// WAV files made in memory for the reader tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace orlavine::testing {

inline void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A canonical 44-byte header followed by `data`. `data_size` overrides the
// declared size of the data chunk (a header never finalised says 0).
inline std::string wav_bytes(uint16_t format_tag, uint16_t channels, uint32_t rate, uint16_t bits,
                             const std::string& data, std::optional<uint32_t> data_size = std::nullopt) {
  std::string out = "RIFF";
  put32(out, static_cast<uint32_t>(36 + data.size()));
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, format_tag);
  put16(out, channels);
  put32(out, rate);
  uint16_t align = static_cast<uint16_t>(channels * ((bits + 7) / 8));
  put32(out, rate * align);
  put16(out, align);
  put16(out, bits);
  out += "data";
  put32(out, data_size.value_or(static_cast<uint32_t>(data.size())));
  out += data;
  return out;
}

inline std::string pcm16(const std::vector<int16_t>& samples) {
  std::string out;
  for (int16_t s : samples) put16(out, static_cast<uint16_t>(s));
  return out;
}

inline std::string wav16(uint16_t channels, uint32_t rate, const std::vector<int16_t>& samples) {
  return wav_bytes(1, channels, rate, 16, pcm16(samples));
}

}  // namespace orlavine::testing
