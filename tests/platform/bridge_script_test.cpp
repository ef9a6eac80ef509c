/*
 * Checks the text generated for a page: JSON placed in a script element must not be able to end
 * that element, and the bridge script must carry its configuration plus the code for the chosen
 * transport. Scripts are only searched for substrings, not run.
 */
#include "platform/bridge_script.h"

#include <gtest/gtest.h>

namespace orlavine::platform {
namespace {

TEST(BridgeScript, JsonCannotCloseTheScriptElement) {
  const std::string text = script_safe_json(Json{{"label", "</script><script>alert(1)</script>&"}});
  EXPECT_EQ(text.find('<'), std::string::npos);
  EXPECT_EQ(text.find('>'), std::string::npos);
  // Parsing back to an equal value proves the angle brackets were escaped, not dropped.
  EXPECT_EQ(Json::parse(text), (Json{{"label", "</script><script>alert(1)</script>&"}}));
}

TEST(BridgeScript, CarriesItsConfigurationAndTransport) {
  const std::string gtk =
      bridge_script(BridgeTransport::Gtk, {"widget", "orlavine-audio://localhost/", "https://api.example.test", ""});
  EXPECT_NE(gtk.find(R"("label":"widget")"), std::string::npos);
  EXPECT_NE(gtk.find(R"("serviceBase":"https://api.example.test")"), std::string::npos);
  EXPECT_NE(gtk.find("messageHandlers.orlavine"), std::string::npos);
  // The word may not occur anywhere in this script, not even as a key.
  EXPECT_EQ(gtk.find("token"), std::string::npos);

  const std::string host = bridge_script(BridgeTransport::TestHost, {"main", "/audio/", "http://127.0.0.1:9", "abc"});
  EXPECT_NE(host.find(R"("token":"abc")"), std::string::npos);
  EXPECT_NE(host.find("EventSource"), std::string::npos);
}

}  // namespace
}  // namespace orlavine::platform
