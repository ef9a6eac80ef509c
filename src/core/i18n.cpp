/*
 * Defines the language flag and the plain-text choice by it.
 */
#include "core/i18n.h"

namespace orlavine {

std::atomic<bool> UI_ENGLISH{false};

// The result is a copy, independent of both views.
std::string tr(std::string_view pt, std::string_view en) { return std::string(UI_ENGLISH.load() ? en : pt); }

}  // namespace orlavine
