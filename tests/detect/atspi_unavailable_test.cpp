// Without an accessibility bus the window tree cannot be opened, and says so.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/linux/atspi_tree.h"
#include "support/temp_home.h"

namespace orlavine::platform {
namespace {

// Points the session bus, and in one case the accessibility bus too, at a socket path in a fresh
// temporary directory where nothing listens. The connector must then return an error whose text
// starts with the message for an unavailable accessibility bus. The environment belongs to the
// whole process, so the values found at the start are kept and put back after the cases.
TEST(AtspiConnect, FailsWithAClearLineWhenNoBusAnswers) {
  orlavine::testing::TempDir dir;
  const std::string nowhere = "unix:path=" + (dir.path() / "no-bus").string();
  const char* old_session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* old_a11y = std::getenv("AT_SPI_BUS_ADDRESS");
  // Copied because a later setenv may invalidate what getenv returned; afterwards the old pointers
  // just tell an unset variable from an empty one.
  const std::string saved_session = old_session != nullptr ? old_session : "";
  const std::string saved_a11y = old_a11y != nullptr ? old_a11y : "";

  struct Case {
    const char* what;
    const char* session;
    const char* a11y;
  };
  for (const Case& c : {Case{"no session bus", nowhere.c_str(), nullptr},
                        Case{"an accessibility bus that is gone", nowhere.c_str(), nowhere.c_str()}}) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", c.session, 1);
    if (c.a11y != nullptr) {
      ::setenv("AT_SPI_BUS_ADDRESS", c.a11y, 1);
    } else {
      ::unsetenv("AT_SPI_BUS_ADDRESS");
    }
    auto tree = make_atspi_connect()();
    ASSERT_FALSE(tree) << c.what;
    EXPECT_TRUE(tree.error().full_text().starts_with("barramento de acessibilidade (AT-SPI) indisponível: "))
        << c.what << ": " << tree.error().full_text();
  }

  auto restore = [](const char* name, const char* old, const std::string& saved) {
    if (old != nullptr) {
      ::setenv(name, saved.c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  };
  restore("DBUS_SESSION_BUS_ADDRESS", old_session, saved_session);
  restore("AT_SPI_BUS_ADDRESS", old_a11y, saved_a11y);
}

}  // namespace
}  // namespace orlavine::platform
