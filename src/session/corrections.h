// The user's word corrections: texts that speech-to-text gets wrong and what
// must stand in their place, kept in corrections.json.
#pragma once

#include <map>
#include <string>

#include "core/error.h"

namespace orlavine::session {

// Text -> replacement, in byte order of the texts: the order of the file, of
// the replies, and the order in which the pairs are applied.
using Corrections = std::map<std::string, std::string>;

// The pairs of corrections.json whose value is a string; empty when the file
// is missing, unreadable, not JSON or not an object. Never fails.
Corrections load_corrections();

// The pairs worth keeping: both sides trimmed of Unicode white space, neither
// empty, and differing in more than letter case. When two texts trim to the
// same one, the later in byte order wins.
Corrections normalize_corrections(const Corrections& incoming);

// The file form: a pretty object in byte order, "{}" when empty.
std::string corrections_to_json(const Corrections& corrections);

// Normalises `incoming`, writes it as the whole of corrections.json through
// write_atomic and returns what was kept. A failed write leaves the old file.
// An existing file that can't be read as a JSON object is first renamed to
// corrections.json.bak (replacing an older one), since nobody saw its entries.
// Errors are the I/O errors without context.
Result<Corrections> save_corrections(const Corrections& incoming);

}  // namespace orlavine::session
