#include "session/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "config/paths.h"
#include "core/fs.h"
#include "core/i18n.h"
#include "core/json_read.h"
#include "core/text.h"
#include "core/utf8.h"
#include "session/files.h"
#include "session/participants.h"
#include "session/private_notes.h"
#include "session/store.h"
#include "session/transcript.h"

namespace orlavine::session {
namespace fs = std::filesystem;

namespace {

// The file's text, or "" when it is missing, unreadable or not UTF-8.
std::string text_or_empty(const Result<fs::path>& path) {
  if (!path.ok()) return {};
  return read_text_file(*path).value_or({});
}

// The file's JSON, or `fallback` when it is missing or isn't JSON.
Json json_or(const Result<fs::path>& path, Json fallback) {
  if (!path.ok()) return fallback;
  auto text = read_text_file(*path);
  if (!text.ok()) return fallback;
  auto value = parse_json(*text);
  if (!value.ok()) return fallback;
  return std::move(value).value();
}

double epoch_seconds_now() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  const auto ticks =
      std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ticks < 0 ? 0.0 : static_cast<double>(ticks) / 1e7;
}

std::string invalid_package_text() { return tr("Arquivo .orla inválido.", "Invalid .orla file."); }

// The package file's text. The path comes from outside (a command line, a
// file manager), so it is opened without waiting for a writer and checked to
// be a regular file before a byte is read, and no more than the cap is read
// even if the file grows meanwhile.
Result<std::string> read_package_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return Err(Error::last_os());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err(Error::last_os());
  if (!S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<std::size_t>(st.st_size) > MAX_MEETING_PACKAGE_BYTES) {
    return Err(invalid_package_text());
  }
  auto text = read_all_from(fd.get(), static_cast<std::size_t>(st.st_size), MAX_MEETING_PACKAGE_BYTES);
  if (!text) return Err(std::move(text).error());
  if (!*text) return Err(invalid_package_text());
  if (!is_valid_utf8(**text)) return Err(Error("stream did not contain valid UTF-8", ErrorKind::Io));
  return std::move(**text);
}

// The texts of the latest previews, by path, until an import takes them. A
// few, for previews of several packages open at once.
class PreviewedPackages {
 public:
  void keep(const fs::path& path, std::string text) {
    std::lock_guard lock(mutex_);
    drop(path);
    if (kept_.size() == LIMIT) kept_.pop_front();
    kept_.push_back({path, std::move(text)});
  }
  std::optional<std::string> take(const fs::path& path) {
    std::lock_guard lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->first != path) continue;
      std::string text = std::move(it->second);
      kept_.erase(it);
      return text;
    }
    return std::nullopt;
  }

 private:
  static constexpr std::size_t LIMIT = 2;
  void drop(const fs::path& path) {
    std::erase_if(kept_, [&](const auto& entry) { return entry.first == path; });
  }
  std::mutex mutex_;
  std::deque<std::pair<fs::path, std::string>> kept_;
};

PreviewedPackages& previewed_packages() {
  static PreviewedPackages packages;
  return packages;
}

// A plain write that creates or truncates the file; the package is a file the
// user chose, not part of the library.
Status write_plain(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Err(Error::last_os());
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      Error error = Error::last_os();
      ::close(fd);
      return Err(std::move(error));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return Err(Error::last_os());
  return Ok();
}

const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

}  // namespace

OrderedJson package_preview_to_value(const PackagePreview& preview) {
  OrderedJson value = OrderedJson::object();
  value["title"] = preview.title;
  value["started_at"] = preview.started_at;
  value["duration_seconds"] = preview.duration_seconds;
  value["participants"] = preview.participants;
  value["segment_count"] = preview.segment_count;
  value["has_summary"] = preview.has_summary;
  value["has_private_notes"] = preview.has_private_notes;
  return value;
}

Status export_meeting(std::string_view id, const fs::path& path) {
  SessionRecord record = TRY(load_session_record(id));
  Json document = Json::object();
  document["magic"] = MEETING_PACKAGE_MAGIC;
  document["version"] = MEETING_PACKAGE_VERSION;
  document["exported_at"] = epoch_seconds_now();
  document["record"] = session_record_to_value(record);
  document["note_md"] = text_or_empty(note_path(id));
  document["private_notes"] = text_or_empty(private_notes_path(id));
  document["segments"] = json_or(transcript_json_path(id), Json::array());
  document["participants"] = json_or(participants_path(id), nullptr);
  return write_plain(path, json_pretty(document));
}

namespace {

Result<MeetingPackage> parse_meeting_package(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed.ok()) return Err(invalid_package_text());
  Json document = std::move(parsed).value();

  const Json* magic = document.is_object() ? member(document, "magic") : nullptr;
  if (magic == nullptr || !magic->is_string() || magic->get_ref<const std::string&>() != MEETING_PACKAGE_MAGIC) {
    return Err(tr("Isso não é um pacote Orlavine.", "This is not a Orlavine package."));
  }
  // Only a whole number from 2 up is refused; 2.0 is a number with a fraction and passes.
  if (const Json* version = member(document, "version");
      version != nullptr && version->is_number_unsigned() && version->get<std::uint64_t>() >= 2) {
    return Err(tr("Pacote feito por uma versão mais nova do Orlavine.",
                  "Package was made by a newer version of Orlavine."));
  }
  const Json* record_value = member(document, "record");
  if (record_value == nullptr) return Err(tr("Pacote sem reunião.", "Package has no meeting."));
  auto record = session_record_from_value(*record_value);
  if (!record.ok()) return Err(tr("Reunião do pacote ilegível.", "Unreadable meeting in package."));
  return MeetingPackage{std::move(document), std::move(record).value()};
}

}  // namespace

Result<MeetingPackage> read_meeting_package(const fs::path& path) {
  const std::string text = TRY(read_package_file(path));
  return parse_meeting_package(text);
}

Result<PackagePreview> preview_meeting_package(const fs::path& path) {
  std::string text = TRY(read_package_file(path));
  const MeetingPackage package = TRY(parse_meeting_package(text));
  previewed_packages().keep(path, std::move(text));
  const SessionRecord& record = package.record;

  std::vector<Segment> segments;
  if (const Json* value = member(package.document, "segments")) {
    segments = segments_from_value(*value).value_or({});
  }

  PackagePreview preview;
  preview.title = record.title;
  preview.started_at = record.started_at;
  preview.duration_seconds = record.duration_seconds;
  preview.segment_count = segments.size();
  if (const Json* value = member(package.document, "participants")) {
    auto participants = participants_from_value(*value);
    if (participants.ok()) preview.participants = std::move(participants->roster);
  }
  if (preview.participants.empty()) {
    // Packages come from other people: tens of thousands of speakers must not cost a quadratic search.
    std::unordered_set<std::string_view> seen;
    for (const Segment& segment : segments) {
      if (seen.insert(segment.speaker).second) preview.participants.push_back(segment.speaker);
    }
  }
  preview.has_summary = record.summary.has_value() && !is_blank(*record.summary);
  const Json* notes = member(package.document, "private_notes");
  preview.has_private_notes = notes != nullptr && notes->is_string() && !is_blank(notes->get_ref<const std::string&>());
  return preview;
}

Result<SessionRecord> import_meeting(const fs::path& path, const std::function<void()>& wake_sync) {
  std::optional<std::string> previewed = previewed_packages().take(path);
  const MeetingPackage package = TRY(previewed ? parse_meeting_package(*previewed) : read_meeting_package(path));
  const Json& document = package.document;

  SessionRecord record = package.record;
  record.id = TRY(reserve_session_id(record.started_at));
  record.state = SessionState::Done;
  record.error.reset();
  record.progress.clear();

  if (Status saved = save_session_record(record); !saved.ok()) {
    // Give the reserved id back rather than leave an empty record file behind.
    std::error_code ignored;
    if (auto reserved = record_path(record.id); reserved.ok()) fs::remove(*reserved, ignored);
    return Err(std::move(saved).error());
  }

  if (const Json* note = member(document, "note_md"); note != nullptr && note->is_string()) {
    const fs::path target = TRY(note_path(record.id));
    TRY(write_atomic(target, note->get_ref<const std::string&>()));
  }
  if (const Json* notes = member(document, "private_notes");
      notes != nullptr && notes->is_string() && !notes->get_ref<const std::string&>().empty()) {
    TRY(write_private_notes(record.id, notes->get_ref<const std::string&>()));
  }

  // An absent member is an empty transcript; a present one that doesn't read
  // (null included) writes none.
  const Json* segments_value = member(document, "segments");
  auto segments = segments_value == nullptr ? Result<std::vector<Segment>>(std::vector<Segment>{})
                                            : segments_from_value(*segments_value);
  if (segments.ok()) TRY(write_transcript(record.id, *segments));

  if (const Json* value = member(document, "participants"); value != nullptr && !value->is_null()) {
    if (auto participants = participants_from_value(*value); participants.ok()) {
      TRY(write_participants(record.id, *participants));
    }
  }

  if (wake_sync) wake_sync();
  return record;
}

}  // namespace orlavine::session
