#include "mcp/identity.h"

#include <algorithm>

namespace orlavine::mcp {

bool is_supported_protocol_version(std::string_view version) {
  return std::find(SUPPORTED_PROTOCOL_VERSIONS.begin(), SUPPORTED_PROTOCOL_VERSIONS.end(), version) !=
         SUPPORTED_PROTOCOL_VERSIONS.end();
}

std::string_view negotiate_protocol_version(std::string_view requested) {
  return is_supported_protocol_version(requested) ? requested : LATEST_PROTOCOL_VERSION;
}

OrderedJson server_info(std::string_view requested) {
  OrderedJson info = OrderedJson::object();
  info["protocolVersion"] = negotiate_protocol_version(requested);
  info["capabilities"] = OrderedJson{{"tools", OrderedJson::object()}};
  info["serverInfo"] = OrderedJson{{"name", SERVER_NAME}, {"title", SERVER_NAME}, {"version", SERVER_VERSION}};
  info["instructions"] = SERVER_INSTRUCTIONS;
  return info;
}

}  // namespace orlavine::mcp
