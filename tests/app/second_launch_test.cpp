// A launch that finds the data folder held: whom it hands its command line to,
// how long it waits for an instance that has not yet taken its name, and when
// it gives up at once.
#include "app/second_launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>

#include "support/temp_home.h"
#include "transcribe/clock_support.h"

namespace orlavine::app {
namespace {

using orlavine::testing::AutoAdvance;
using orlavine::testing::read_file;
using orlavine::testing::RecordingClock;
using orlavine::testing::TempDir;
using orlavine::testing::write_file;

constexpr long RUNNING = 4242;
constexpr long GONE = 4343;

// A session bus as the launch sees it. Handing over works only once the
// instance has taken its name: before that, a registration finds nobody to
// talk to (and would take the name itself).
struct FakeBus {
  std::atomic<bool> named{false};
  std::atomic<int> forwards{0};
  std::atomic<int> forwards_before_named{0};

  SessionBusView view(std::string own_bus) {
    return {std::move(own_bus), [this] { return named.load(); },
            [this]() -> std::optional<int> {
              ++forwards;
              if (!named) {
                ++forwards_before_named;
                return std::nullopt;
              }
              return 0;
            },
            [](long pid) { return pid == RUNNING; }};
  }
};

class SecondLaunch : public ::testing::Test {
 protected:
  TempDir dir_;
  std::filesystem::path lock_ = dir_.path() / "instance.lock";
  FakeBus bus_;
  RecordingClock clock_;
};

TEST(InstanceHolderText, OnlyAWholeLineNamesAHolder) {
  EXPECT_EQ(instance_holder_text({RUNNING, "0123abcd"}), "4242 0123abcd\n");
  EXPECT_EQ(parse_instance_holder("4242 0123abcd\n"), (InstanceHolder{RUNNING, "0123abcd"}));
  EXPECT_EQ(parse_instance_holder("4242 \n"), (InstanceHolder{RUNNING, ""}));
  for (const char* cut : {"", "4242 0123abcd", "4242\n", "x 0123abcd\n", "-1 b\n", "0 b\n", "4242 a b\n"}) {
    EXPECT_FALSE(parse_instance_holder(cut)) << cut;
  }
}

// The race of a second launch that comes before the first instance has taken
// its name: the lock file still holds an earlier run's text (another login's,
// long gone); the present holder writes its own, and its name comes later.
TEST_F(SecondLaunch, AnInstanceOnThisBusThatHasNotYetTakenItsNameIsWaitedFor) {
  write_file(lock_, instance_holder_text({GONE, "bus-of-another-login-that-ended-long-ago"}));
  auto launch = std::async(std::launch::async, [&] { return hand_over_to_running_instance(lock_, bus_.view("bus-a"), clock_); });

  ASSERT_TRUE(clock_.manual.wait_for_sleepers(1));
  auto held = FileLock::try_take(lock_, O_RDWR);
  ASSERT_TRUE(held.ok() && *held);
  ASSERT_TRUE(note_instance_holder(**held, {RUNNING, "bus-a"}).ok());
  EXPECT_EQ(read_file(lock_), "4242 bus-a\n");
  for (int i = 0; i < 6; ++i) {
    clock_.manual.advance(HAND_OVER_POLL);
    ASSERT_TRUE(clock_.manual.wait_for_sleepers(1));
  }
  EXPECT_EQ(bus_.forwards, 0);
  bus_.named = true;
  clock_.manual.advance(HAND_OVER_POLL);

  EXPECT_EQ(launch.get(), std::optional<int>(0));
  EXPECT_EQ(bus_.forwards, 1);
  EXPECT_EQ(bus_.forwards_before_named, 0);
}

TEST_F(SecondLaunch, AnInstanceAlreadyNamedTakesTheCommandLineAtOnce) {
  write_file(lock_, instance_holder_text({RUNNING, "bus-a"}));
  bus_.named = true;
  EXPECT_EQ(hand_over_to_running_instance(lock_, bus_.view("bus-a"), clock_), std::optional<int>(0));
  EXPECT_TRUE(clock_.waits().empty());
}

// Launches that nobody on their bus will answer: they end without handing
// over, and without taking the name, at once or after the bounded wait.
TEST_F(SecondLaunch, WithNobodyToTakeItTheLaunchEndsWithoutHandingOver) {
  struct Case {
    const char* name;
    std::string lock_text;
    std::string own_bus;
    bool waits_out_the_limit;
  };
  const Case cases[] = {
      {"holder on another login's bus", instance_holder_text({RUNNING, "bus-b"}), "bus-a", false},
      {"holder without a bus", instance_holder_text({RUNNING, ""}), "bus-a", false},
      {"this launch without a bus", instance_holder_text({RUNNING, "bus-a"}), "", false},
      {"holder on this bus that never takes its name", instance_holder_text({RUNNING, "bus-a"}), "bus-a", true},
      {"holder that never says where it is", "", "bus-a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(lock_, c.lock_text);
    FakeBus bus;
    RecordingClock clock;
    const auto start = clock.now();
    std::optional<int> code;
    {
      AutoAdvance advance(clock);
      code = hand_over_to_running_instance(lock_, bus.view(c.own_bus), clock);
    }
    EXPECT_FALSE(code);
    EXPECT_EQ(bus.forwards, 0);
    if (c.waits_out_the_limit) {
      EXPECT_GE(clock.now() - start, HAND_OVER_LIMIT);
    } else {
      EXPECT_TRUE(clock.waits().empty());
    }
  }
}

}  // namespace
}  // namespace orlavine::app
