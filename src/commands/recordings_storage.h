// The size of the recordings folder, and pruning it. Only the folder's own
// entries count (no recursion), and only regular files: folders and symbolic
// links are neither counted nor removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "core/clock.h"
#include "core/error.h"

namespace orlavine::commands {

struct StorageUsage {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// {"files":..,"bytes":..}
std::string serialize_storage_usage(const StorageUsage& usage);

// The regular files of `folder` and their total size; a folder that can't be
// listed holds nothing. Blocks.
StorageUsage sum_recordings_usage(const std::filesystem::path& folder);

// Which meetings' files a pruning pass keeps whatever their age.
using ExcludedIds = std::set<std::string, std::less<>>;

// Removes the regular files of `folder` whose meeting (the name up to its
// first "_", or the whole name) is not excluded and, with an age limit, that
// were last modified `older_than_days` days before `now` or earlier (a file
// modified after `now` stays). A removal that fails is logged ("[recordings]")
// and not counted. Result: what was removed; a missing folder removed nothing;
// any other listing failure is the error. Blocks.
Result<StorageUsage> delete_old_recordings(const std::filesystem::path& folder, const ExcludedIds& excluded,
                                           std::optional<uint64_t> older_than_days, Clock::wall_time now);

}  // namespace orlavine::commands
