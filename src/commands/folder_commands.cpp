/*
 * Carries out the folder commands on the session store and turns each outcome into a reply. A
 * change calls the store first, then looks for a stale folder, and only then goes through a shared
 * reply helper that either passes on the store's error or announces the change and answers. A
 * stale base also reaches the windows, but as a conflict and without waking the sync. The two
 * listings only read, and announce nothing.
 */
#include "commands/folder_commands.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>

#include "core/json.h"
#include "session/ids.h"
#include "session/store.h"
#include "sync/sync_loop.h"

namespace orlavine::commands {
namespace {

constexpr const char* FOLDERS_UPDATE = "folders:update";

// The store's texts go to the interface unchanged, whole chain included.
Error store_error(const Error& error) { return Error(error.full_text(), error.kind()); }

// A change refused for a folder changed since the window read it: the windows
// read the folders again, and the reply carries this one as it stands.
CommandResult stale_reply(platform::EventSink& events, const session::Folder& current) {
  // Emitted directly, since emit_folders_update would wake the sync as well, and nothing was
  // written here.
  events.emit(FOLDERS_UPDATE, nullptr);
  return conflict_reply("folder", serialize_folder_compact(current));
}

// The error is dealt with before the announcement, so a failed change sends no event and wakes no
// sync.
CommandResult folder_reply(platform::EventSink& events, Result<session::Folder> folder) {
  if (!folder) return Err(store_error(folder.error()));
  emit_folders_update(events);
  return serialize_folder_compact(*folder);
}

CommandResult null_reply(platform::EventSink& events, const Status& done) {
  if (!done) return Err(store_error(done.error()));
  emit_folders_update(events);
  return std::string("null");
}

}  // namespace

void emit_folders_update(platform::EventSink& events) {
  events.emit(FOLDERS_UPDATE, nullptr);
  sync::kick_sync();
}

std::string serialize_folder_compact(const session::Folder& folder) {
  return json_compact(session::folder_to_value(folder));
}

CommandResult list_folders() {
  std::string out = "[";
  bool first = true;
  // Held in a local for the whole loop, which walks a reference into what this handle keeps.
  const session::SharedFolders listed = session::folders_listed();
  for (const auto& folder : *listed) {
    // The comma goes before each entry but the first, so an empty list comes out as [].
    if (!first) out += ',';
    first = false;
    out += serialize_folder_compact(folder);
  }
  out += ']';
  return out;
}

// SHA-256 over the ids in their given order, cut to its first half and written in hex. Without the
// lengths, {"ab","c"} and {"a","bc"} would both feed "abc"; with them the first feeds 2,ab,1,c and
// the second 1,a,2,bc.
std::string folder_members_tag(const std::vector<std::string>& session_ids) {
  // Each id with its length before it, so that no two lists feed the same bytes.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
  for (const std::string& id : session_ids) {
    std::array<unsigned char, 8> length{};
    // Lowest byte first, whatever the machine's own order: a length of 258 gives 2, 1 and six
    // zeros.
    for (std::size_t i = 0; i < length.size(); ++i) length[i] = static_cast<unsigned char>(id.size() >> (8 * i));
    EVP_DigestUpdate(digest.get(), length.data(), length.size());
    EVP_DigestUpdate(digest.get(), id.data(), id.size());
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> sum{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(digest.get(), sum.data(), &size);
  // Half the digest is plenty to tell one list from the next.
  constexpr char HEX[] = "0123456789abcdef";
  std::string tag;
  // SHA-256 gives 32 bytes, so 16 are used and the tag has 32 characters, high half of each byte
  // first: 0xA7 becomes "a7".
  for (unsigned int i = 0; i < size / 2; ++i) {
    tag += HEX[sum[i] >> 4];
    tag += HEX[sum[i] & 0xf];
  }
  return tag;
}

CommandResult list_folders_changed(const std::map<std::string, std::string>& known) {
  std::string out = "[";
  bool first = true;
  const session::SharedFolders folders = session::folders_listed();
  for (const session::Folder& listed : *folders) {
    const std::string tag = folder_members_tag(listed.session_ids);
    const auto held = known.find(listed.id);
    // A folder that `known` doesn't name counts as changed and goes out whole. An id in `known`
    // that is no longer listed is simply not answered, so the caller sees a deletion by its
    // absence.
    const bool held_as_is = held != known.end() && held->second == tag;
    OrderedJson value;
    if (held_as_is) {
      // Built with no members, so a long list isn't turned into JSON just to be dropped. Erasing
      // the key matters: a missing `session_ids` says the members are as held, while an empty
      // array says the folder has none.
      value = session::folder_to_value({listed.id, listed.title, listed.description, listed.created_at, {}});
      value.erase("session_ids");
    } else {
      value = session::folder_to_value(listed);
    }
    value["members"] = tag;
    if (!first) out += ',';
    first = false;
    out += json_compact(value);
  }
  out += ']';
  return out;
}

CommandResult create_folder(platform::EventSink& events, std::string_view title) {
  auto change = session::folders_create(title, "");
  if (!change) return Err(store_error(change.error()));
  return folder_reply(events, std::move(change->folder));
}

CommandResult rename_folder(platform::EventSink& events, std::string_view id, std::string_view title,
                            const std::optional<std::string>& base) {
  std::optional<session::Folder> stale;
  auto folder = session::folders_update(id, std::string(title), std::nullopt, {.title = base}, &stale);
  // Looked at before the store's result: a stale folder must end as a conflict, not be announced
  // as a change or reported as an error.
  if (stale) return stale_reply(events, *stale);
  return folder_reply(events, std::move(folder));
}

CommandResult delete_folder(platform::EventSink& events, std::string_view id, const std::optional<std::string>& base) {
  std::optional<session::Folder> stale;
  auto deleted = session::folders_delete(id, {.title = base}, &stale);
  if (stale) return stale_reply(events, *stale);
  return null_reply(events, deleted);
}

CommandResult add_session_to_folder(platform::EventSink& events, std::string_view folder_id,
                                    std::string_view session_id, std::optional<bool> base) {
  // Checked before the store is called, so such an id causes no event either.
  if (!session::is_plain_session_id(session_id)) return Err(session::session_not_found_text(session_id));
  std::optional<session::Folder> stale;
  auto change = session::folders_add_session(folder_id, session_id, {.holds_session = base}, &stale);
  if (stale) return stale_reply(events, *stale);
  // Only success or failure is kept of the store's answer; the reply is null, so the folder in it
  // isn't needed.
  return null_reply(events, change ? Status() : Status(std::move(change).error()));
}

CommandResult remove_session_from_folder(platform::EventSink& events, std::string_view folder_id,
                                         std::string_view session_id, std::optional<bool> base) {
  if (!session::is_plain_session_id(session_id)) return Err(session::session_not_found_text(session_id));
  std::optional<session::Folder> stale;
  // With a base of true, a meeting that another window has already taken out gives a conflict
  // rather than a silent success.
  auto change = session::folders_remove_session(folder_id, session_id, {.holds_session = base}, &stale);
  if (stale) return stale_reply(events, *stale);
  return null_reply(events, change ? Status() : Status(std::move(change).error()));
}

}  // namespace orlavine::commands
