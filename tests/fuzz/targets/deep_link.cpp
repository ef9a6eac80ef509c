// Deep links: a launch's argument, the payload a second launch hands over,
// and the sign-in link's parts.
#include <string>
#include <vector>

#include "account/deep_link.h"
#include "app/deep_links.h"
#include "fuzz_target.h"

ORLAVINE_FUZZ_TARGET(deep_link) {
  using namespace orlavine;
  (void)account::parse_url_parts(input);
  if (account::is_sign_in_link(input)) {
    (void)account::query_param(input, "code");
    (void)account::query_param(input, "state");
  }
  (void)account::form_urldecode(input);
  (void)app::absolute_url_scheme(input);
  (void)app::deep_link_of_launch({"orlavine", std::string(input)}, "orlavine");
  if (auto urls = app::parse_deep_link_payload(input)) {
    for (const std::string& url : *urls) ORLAVINE_FUZZ_CHECK(app::absolute_url_scheme(url).has_value());
  }
}
