// A signed-in account against the fake service, and a clock that runs through
// every wait at once while recording it.
#pragma once

#include <gtest/gtest.h>

#include "config/config.h"
#include "fakes/fake_chat.h"
#include "fakes/fake_service.h"
#include "platform/fake/fake_credential_store.h"
#include "support/temp_home.h"
#include "transcribe/clock_support.h"

namespace orlavine::summarize::testing {

class ChatFixture : public orlavine::testing::TempHomeTest {
 protected:
  ChatFixture() { (void)credentials_.write(config::ACCOUNT_CREDENTIAL, "tok-123"); }

  orlavine::testing::FakeService service_;
  config::Config config_;
  platform::FakeCredentialStore credentials_;
  orlavine::testing::RecordingClock clock_;
};

}  // namespace orlavine::summarize::testing
