// What the web views may do: where they may navigate, and which permissions
// a page gets.
#include "platform/linux/gtk_shell_impl.h"

namespace orlavine::platform {

// --- web view policy ---

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* w = static_cast<NativeWindow*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri_origin(uri) == kAppOrigin) return FALSE;
  // Off the app's origin, or a new window: the web view never goes there.
  webkit_policy_decision_ignore(decision);
  ++w->impl->refused;
  const std::string scheme = uri_scheme(uri);
  const bool external = scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
  if (external && webkit_navigation_action_is_user_gesture(action)) (void)w->impl->self->open_url(uri);
  return TRUE;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const bool app_origin = uri_origin(webkit_web_view_get_uri(view)) == kAppOrigin;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const bool microphone_only = webkit_user_media_permission_is_for_audio_device(media) &&
                                 !webkit_user_media_permission_is_for_video_device(media);
    if (microphone_only) {
      if (app_origin) {
        webkit_permission_request_allow(request);
      } else {
        webkit_permission_request_deny(request);
      }
      return TRUE;
    }
    return FALSE;
  }
  // Device names for the microphone list come with the microphone.
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) && app_origin) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  return FALSE;
}

}  // namespace orlavine::platform
