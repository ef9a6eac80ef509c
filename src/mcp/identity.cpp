/*
 * Maps a client's protocol revision to the session features it gets and builds the initialize
 * result, falling back to the latest revision when the request is not implemented.
 */
#include "mcp/identity.h"

#include <algorithm>

namespace orlavine::mcp {

bool is_supported_protocol_version(std::string_view version) {
  return std::find(SUPPORTED_PROTOCOL_VERSIONS.begin(), SUPPORTED_PROTOCOL_VERSIONS.end(), version) !=
         SUPPORTED_PROTOCOL_VERSIONS.end();
}

bool is_session_protocol_version(std::string_view version) {
  return is_supported_protocol_version(version) && version < FIRST_STATELESS_PROTOCOL_VERSION;
}

// Revision names are dates, so text order is date order: "2025-06-18" fails and "2026-07-28"
// passes.
bool has_priming_events(std::string_view version) { return version >= "2025-11-25"; }

bool accepts_batches(std::string_view version) { return version == "2025-03-26"; }

// When the request is supported, the returned view points into the caller's own buffer, so it must
// not outlive that text; the fallback points at a constant.
std::string_view negotiate_protocol_version(std::string_view requested) {
  return is_supported_protocol_version(requested) ? requested : LATEST_PROTOCOL_VERSION;
}

OrderedJson server_info(std::string_view requested) {
  OrderedJson info = OrderedJson::object();
  info["protocolVersion"] = negotiate_protocol_version(requested);
  info["capabilities"] = OrderedJson{{"tools", OrderedJson::object()}};
  info["serverInfo"] = server_implementation();
  info["instructions"] = SERVER_INSTRUCTIONS;
  return info;
}

}  // namespace orlavine::mcp

namespace orlavine::mcp {

OrderedJson server_implementation() {
  return OrderedJson{{"name", SERVER_NAME}, {"title", SERVER_NAME}, {"version", SERVER_VERSION}};
}

}  // namespace orlavine::mcp
