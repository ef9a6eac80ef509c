#include "session/drafts.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "config/paths.h"
#include "core/content_hash.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/log.h"

namespace orlavine::session {
namespace {

constexpr std::string_view AREA = "rascunhos";
// A slot: the magic, the sequence number, the payload's length, the hash of
// those two numbers and the payload, then the payload (a JSON object of texts).
constexpr std::string_view MAGIC = "ORLRASC1";
constexpr std::size_t HEADER_BYTES = 8 + 8 + 8 + 16;

// The drafts of this process, read from the file at the first call and then
// written through: the window's commands and the tests reach them here only.
struct HeldDrafts {
  std::mutex mutex;
  bool loaded = false;
  Drafts drafts;
  std::uint64_t sequence = 0;  // of the newest slot
  int newest_slot = 1;         // where it is, so the next write goes to the other
};
HeldDrafts DRAFTS_HELD;

void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint64_t get_u64(std::string_view bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

ContentHash slot_hash(std::uint64_t sequence, std::string_view payload) {
  ContentHasher hasher;
  std::string numbers;
  put_u64(numbers, sequence);
  put_u64(numbers, payload.size());
  hasher.update(numbers);
  hasher.update(payload);
  return hasher.finish();
}

std::string slot_bytes(std::uint64_t sequence, std::string_view payload) {
  std::string out(MAGIC);
  put_u64(out, sequence);
  put_u64(out, payload.size());
  const ContentHash hash = slot_hash(sequence, payload);
  out.append(reinterpret_cast<const char*>(hash.bytes.data()), hash.bytes.size());
  out.append(payload);
  return out;
}

struct Slot {
  std::uint64_t sequence = 0;
  Drafts drafts;
};

// One slot's drafts, when it holds a whole write.
std::optional<Slot> read_slot(std::string_view slot) {
  if (slot.size() < HEADER_BYTES || slot.substr(0, MAGIC.size()) != MAGIC) return std::nullopt;
  const std::uint64_t sequence = get_u64(slot, 8);
  const std::uint64_t length = get_u64(slot, 16);
  if (length > slot.size() - HEADER_BYTES) return std::nullopt;
  const std::string_view payload = slot.substr(HEADER_BYTES, static_cast<std::size_t>(length));
  ContentHash stored;
  std::copy_n(slot.data() + 24, stored.bytes.size(), reinterpret_cast<char*>(stored.bytes.data()));
  if (slot_hash(sequence, payload) != stored) return std::nullopt;
  const Json parsed = parse_json_text(payload, false);
  if (!parsed.is_object()) return std::nullopt;
  Slot out{sequence, {}};
  for (const auto& [key, value] : parsed.items()) {
    if (!value.is_string()) return std::nullopt;
    out.drafts.emplace(key, value.get<std::string>());
  }
  return out;
}

std::string payload_of(const Drafts& drafts) {
  Json object = Json::object();
  for (const auto& [key, text] : drafts) object[key] = text;
  return object.dump();
}

// The newest whole slot of the file, if any.
void read_file(HeldDrafts& held) {
  auto fd = open_own_file(drafts_path(), AREA);
  if (!fd) {
    if (fd.error().os_code() != ENOENT) logf(AREA, "ler {}: {}", drafts_path().string(), fd.error().full_text());
    return;
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return;
  auto bytes = read_all_from(fd->get(), static_cast<std::size_t>(st.st_size), OWN_FILE_LIMIT);
  if (!bytes || !*bytes) return;
  const std::string_view all = **bytes;
  const std::size_t slot = all.size() / 2;
  std::optional<Slot> newest;
  for (int i = 0; i < 2; ++i) {
    auto found = read_slot(all.substr(static_cast<std::size_t>(i) * slot, slot));
    if (found && (!newest || found->sequence > newest->sequence)) {
      newest = std::move(found);
      held.newest_slot = i;
    }
  }
  if (!newest) {
    if (!all.empty()) logf(AREA, "{} não se lê; os rascunhos recomeçam vazios", drafts_path().string());
    return;
  }
  held.sequence = newest->sequence;
  held.drafts = std::move(newest->drafts);
}

Status write_fully(int fd, std::string_view bytes, off_t at) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(Error::last_os());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
  return Ok();
}

// Writes the held drafts into the older slot, making or growing the file first
// when it is not there at its size.
Status write_held(HeldDrafts& held) {
  const std::string payload = payload_of(held.drafts);
  if (payload.size() > DRAFTS_MAX_BYTES) return Err(Error(fmt::format("rascunhos maiores que {} bytes", DRAFTS_MAX_BYTES)));
  const std::uint64_t sequence = held.sequence + 1;
  const std::string record = slot_bytes(sequence, payload);
  TRY(create_private_dirs(drafts_path().parent_path()));
  Fd fd = TRY(make_own_file(drafts_path(), 0, AREA));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err(Error::last_os());
  const auto size = static_cast<std::size_t>(st.st_size);
  std::size_t slot = size / 2;
  int target = 1 - held.newest_slot;
  if (size % 2 != 0 || slot < DRAFTS_SLOT_MIN || slot < record.size()) {
    const std::size_t grown = std::max({DRAFTS_SLOT_MIN, slot, std::bit_ceil(2 * record.size())});
    // A file cut to an odd size (a damaged one) is made whole again.
    if (size > 2 * grown && ::ftruncate(fd.get(), static_cast<off_t>(2 * grown)) != 0) return Err(Error::last_os());
    if (const int failed = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(2 * grown)); failed != 0) {
      return Err(Error::os(failed));
    }
    // The slot at the start stays where it was; the one after it moves, so
    // the new drafts go there.
    slot = grown;
    target = 1;
  }
  TRY(write_fully(fd.get(), record, static_cast<off_t>(static_cast<std::size_t>(target) * slot)));
  held.sequence = sequence;
  held.newest_slot = target;
  return Ok();
}

void load_held(HeldDrafts& held) {
  if (held.loaded) return;
  held.loaded = true;
  read_file(held);
  // The room is set aside now, while there is some.
  if (auto made = write_held(held); !made) logf(AREA, "{}: {}", drafts_path().string(), made.error().full_text());
}

}  // namespace

std::filesystem::path drafts_path() { return config::data_dir() / DRAFTS_FILE_NAME; }

Drafts load_drafts() {
  std::lock_guard lock(DRAFTS_HELD.mutex);
  load_held(DRAFTS_HELD);
  return DRAFTS_HELD.drafts;
}

Status keep_draft(std::string_view key, std::optional<std::string_view> text) {
  std::lock_guard lock(DRAFTS_HELD.mutex);
  load_held(DRAFTS_HELD);
  const auto at = DRAFTS_HELD.drafts.find(key);
  if (!text) {
    if (at == DRAFTS_HELD.drafts.end()) return Ok();
    DRAFTS_HELD.drafts.erase(at);
  } else if (at != DRAFTS_HELD.drafts.end()) {
    if (at->second == *text) return Ok();
    at->second = std::string(*text);
  } else {
    DRAFTS_HELD.drafts.emplace(std::string(key), std::string(*text));
  }
  return write_held(DRAFTS_HELD);
}

void forget_drafts_in_memory() {
  std::lock_guard lock(DRAFTS_HELD.mutex);
  DRAFTS_HELD.loaded = false;
  DRAFTS_HELD.drafts.clear();
  DRAFTS_HELD.sequence = 0;
  DRAFTS_HELD.newest_slot = 1;
}

}  // namespace orlavine::session
