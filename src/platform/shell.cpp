/*
 * Backend-independent helpers of the shell: header lookup on a scheme request, a ready-made plain
 * text answer and the JSON form of a monitor.
 */
#include "platform/shell.h"

#include <algorithm>
#include <cctype>

namespace orlavine::platform {

namespace {
bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal has no end for `b` and would read
  // past a shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

std::optional<std::string> SchemeRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

SchemeResponse plain_scheme_response(int status, std::string text) {
  SchemeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = std::move(text);
  return r;
}

Json monitor_json(const std::optional<Monitor>& monitor) {
  // No monitor at all becomes JSON null, while a monitor without a name stays an object whose
  // "name" is null.
  if (!monitor) return nullptr;
  Json j;
  j["name"] = monitor->name ? Json(*monitor->name) : Json(nullptr);
  j["position"] = {{"x", monitor->position.x}, {"y", monitor->position.y}};
  j["size"] = {{"width", monitor->size.width}, {"height", monitor->size.height}};
  j["scaleFactor"] = monitor->scale_factor;
  return j;
}

}  // namespace orlavine::platform
