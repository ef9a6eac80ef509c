#include "session/package.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

constexpr std::size_t MAX_PACKAGE_MIB = MAX_MEETING_PACKAGE_BYTES >> 20;

std::string too_large_file_text() {
  return fmt::format(fmt::runtime(tr("O arquivo .orla é grande demais (mais de {} MiB).",
                                     "The .orla file is too large (more than {} MiB).")),
                     MAX_PACKAGE_MIB);
}

std::string too_large_meeting_text() {
  return fmt::format(fmt::runtime(tr("A reunião é grande demais para um pacote .orla (mais de {} MiB).",
                                     "The meeting is too large for a .orla package (more than {} MiB).")),
                     MAX_PACKAGE_MIB);
}

std::string too_dense_meeting_text() {
  return tr("A transcrição ou os participantes da reunião são grandes demais para um pacote .orla.",
            "The meeting's transcript or participants are too large for a .orla package.");
}

std::string changed_since_preview_text() {
  return tr("O arquivo .orla mudou depois da pré-visualização; abra-o de novo.",
            "The .orla file changed after the preview; open it again.");
}

std::string not_yours_text(const fs::path& path) {
  return fmt::format(fmt::runtime(tr("{} já existe e não é um arquivo seu; escolha outro nome.",
                                     "{} already exists and is not a file of yours; choose another name.")),
                     path.string());
}

// The package file's text. The path comes from outside (a command line, a
// file manager), so it is opened without waiting for a writer and checked to
// be a regular file before a byte is read, and no more than the cap is read
// even if the file grows meanwhile.
Result<std::string> read_package_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return Err(Error::last_os());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err(Error::last_os());
  if (!S_ISREG(st.st_mode) || st.st_size < 0) return Err(invalid_package_text());
  if (static_cast<std::size_t>(st.st_size) > MAX_MEETING_PACKAGE_BYTES) return Err(too_large_file_text());
  auto text = read_all_from(fd.get(), static_cast<std::size_t>(st.st_size), MAX_MEETING_PACKAGE_BYTES);
  if (!text) return Err(std::move(text).error());
  if (!*text) return Err(too_large_file_text());  // it grew past the cap while read
  if (!is_valid_utf8(**text)) return Err(Error("stream did not contain valid UTF-8", ErrorKind::Io));
  return std::move(**text);
}

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

Digest digest_of(std::string_view bytes) {
  Digest out{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

// What the latest preview of each path read, as a digest of its bytes: the
// import of that path takes the file only while it still holds exactly those
// bytes. The bytes themselves are dropped with the preview: the page sends
// nothing when the user dismisses one, so whatever a preview kept would stay
// for the life of the process. A digest is small enough to keep one for every
// path a person could preview in a session.
class PreviewedPackages {
 public:
  void keep(const fs::path& path, const Digest& digest) {
    std::lock_guard lock(mutex_);
    std::erase_if(kept_, [&](const auto& entry) { return entry.first == path; });
    if (kept_.size() == LIMIT) kept_.pop_front();
    kept_.emplace_back(path, digest);
  }
  std::optional<Digest> shown(const fs::path& path) const {
    std::lock_guard lock(mutex_);
    for (const auto& [kept_path, digest] : kept_) {
      if (kept_path == path) return digest;
    }
    return std::nullopt;
  }

 private:
  static constexpr std::size_t LIMIT = 1024;
  mutable std::mutex mutex_;
  std::deque<std::pair<fs::path, Digest>> kept_;
};

PreviewedPackages& previewed_packages() {
  static PreviewedPackages packages;
  return packages;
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
  // Only what an import takes is written: the reader's cap on the file, and
  // its bounds on what the text may hold.
  const std::string text = json_pretty(document);
  Json().swap(document);
  if (text.size() > MAX_MEETING_PACKAGE_BYTES) return Err(Error(too_large_meeting_text()));
  if (const JsonBounds bounds = find_json_bounds(text);
      bounds.too_deep_at != std::string_view::npos || bounds.too_many_at != std::string_view::npos) {
    return Err(Error(too_dense_meeting_text()));
  }
  // The package holds the private notes, and the folder may be shared: it is
  // the user's alone from its first byte, and a file or link someone else put
  // at the chosen name is neither written through nor replaced.
  Status written = replace_file_privately(path, text, ReplaceRule::OwnFileOnly);
  if (!written && written.error().os_code() == EEXIST) return Err(Error(not_yours_text(path)));
  return written;
}

namespace {

Result<MeetingPackage> parse_meeting_package(std::string_view text) {
  // One tree of the document, the lighter one: a package from anyone is held
  // whole while it is read.
  Json document = parse_json_text(text, false);
  if (document.is_discarded()) return Err(invalid_package_text());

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
  const std::string text = TRY(read_package_file(path));
  const MeetingPackage package = TRY(parse_meeting_package(text));
  previewed_packages().keep(path, digest_of(text));
  const SessionRecord& record = package.record;

  // The segments are counted and their speakers taken one segment at a time:
  // none is kept. Packages come from other people: tens of thousands of
  // speakers must not cost a quadratic search.
  std::uint64_t segment_count = 0;
  std::vector<std::string> speakers;
  if (const Json* value = member(package.document, "segments")) {
    std::unordered_set<std::string> seen;
    const Status read = for_each_segment_of_value(*value, [&](Segment&& segment) {
      ++segment_count;
      if (seen.insert(segment.speaker).second) speakers.push_back(std::move(segment.speaker));
      return Ok();
    });
    if (!read) {
      segment_count = 0;
      speakers.clear();
    }
  }

  PackagePreview preview;
  preview.title = record.title;
  preview.started_at = record.started_at;
  preview.duration_seconds = record.duration_seconds;
  preview.segment_count = segment_count;
  if (const Json* value = member(package.document, "participants")) {
    auto participants = participants_from_value(*value);
    if (participants.ok()) preview.participants = std::move(participants->roster);
  }
  if (preview.participants.empty()) preview.participants = std::move(speakers);
  preview.has_summary = record.summary.has_value() && !is_blank(*record.summary);
  const Json* notes = member(package.document, "private_notes");
  preview.has_private_notes = notes != nullptr && notes->is_string() && !is_blank(notes->get_ref<const std::string&>());
  return preview;
}

Result<SessionRecord> import_meeting(const fs::path& path, const std::function<void()>& wake_sync) {
  const std::string text = TRY(read_package_file(path));
  if (const auto shown = previewed_packages().shown(path); shown && *shown != digest_of(text)) {
    return Err(Error(changed_since_preview_text()));
  }
  const MeetingPackage package = TRY(parse_meeting_package(text));
  const Json& document = package.document;

  SessionRecord record = package.record;
  record.id = TRY(reserve_session_id(record.started_at));
  record.state = SessionState::Done;
  record.error.reset();
  record.progress.clear();

  if (Status saved = save_session_record(record); !saved.ok()) {
    // Give the reserved id back rather than leave an empty record file behind.
    if (auto reserved = record_path(record.id); reserved.ok()) (void)remove_file(*reserved);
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
