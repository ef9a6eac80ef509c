// The dispatcher as the pages see it through the shell: names, argument
// reading with its exact texts, the two modes and one reply per call.
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "context/context.h"
#include "platform/fake/fake_shell.h"

namespace orlavine::commands {
namespace {

using platform::FakeReply;
using platform::FakeShell;

// Takes the future by value because get() may be called only once: callers hand over a temporary
// or std::move a stored one. A reply that has not come within 60 seconds is recorded as a test
// failure.
FakeReply await(std::future<FakeReply> f) {
  EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  return f.get();
}

// Every command of the table with a body that replies what it read.
class DispatcherTest : public ::testing::Test {
 protected:
  // The bodies keep a reference to their table entry, so the table must outlive the dispatcher.
  // They are driven by def.args, so an argument added to the table shows up in the reply without a
  // change here, unless it brings a new type.
  DispatcherTest() : shell(context::app_context().shell_config()) {
    for (const CommandDef& def : command_defs()) {
      dispatcher->add(def.name, [&def](const Args& args, platform::Reply& reply) {
        Json read = Json::object();
        for (const ArgDef& arg : def.args) {
          switch (arg.type) {
            case ArgType::String:
            case ArgType::Names:
              read[std::string(arg.key)] = args.optional_text(arg.key).value_or("<none>");
              break;
            case ArgType::Bool: {
              auto b = args.optional_flag(arg.key);
              read[std::string(arg.key)] = b ? Json(*b) : Json("<none>");
              break;
            }
            case ArgType::Integer:
            case ArgType::Integer32: {
              // Both widths share one reader here; the error cases below tell them apart by the
              // u32 or u64 in the text.
              auto n = args.optional_integer(arg.key);
              read[std::string(arg.key)] = n ? Json(*n) : Json("<none>");
              break;
            }
            case ArgType::TextMap:
              read[std::string(arg.key)] = args.text_map(arg.key);
              break;
            case ArgType::Segments: {
              auto segments = args.optional_segments(arg.key);
              read[std::string(arg.key)] = segments ? Json(segments->size()) : Json("<none>");
              break;
            }
            case ArgType::Texts:
              read[std::string(arg.key)] = args.texts(arg.key);
              break;
          }
        }
        // The object read holds only keys named by the table, so a key the caller adds cannot
        // reach the reply.
        reply.ok(Json{{"command", def.name}, {"args", read}});
      });
    }
    // Installing again on the same shell puts another dispatcher in this one's place, which the
    // tests with bodies of their own rely on.
    install_dispatcher(shell, dispatcher);
  }

  // Blocks until the reply is there, so two calls made through it never overlap. Tests that need
  // overlapping calls use shell.invoke and keep the futures.
  FakeReply call(const std::string& name, Json args = Json::object()) {
    return await(shell.invoke(name, std::move(args)));
  }

  // Declared before the shell, so the shell is destroyed first and the fixture's hold on the
  // dispatcher is dropped after it.
  std::shared_ptr<Dispatcher> dispatcher = std::make_shared<Dispatcher>();
  FakeShell shell;
};

TEST(CommandTable, HoldsTheFiftyOneNamesWithTheirModes) {
  std::set<std::string_view> names;
  std::size_t async = 0;
  for (const CommandDef& def : command_defs()) {
    names.insert(def.name);
    if (def.mode == Mode::Async) ++async;
    // Compares addresses: the lookup must give the table's own entry. With a name listed twice,
    // one of the two entries would fail here.
    EXPECT_EQ(find_command(def.name), &def);
    // A new command may not have a name of 24 or 25 characters. Longer ones are accepted:
    // remove_session_from_folder has 26.
    EXPECT_NE(def.name.size(), 24u);
    EXPECT_NE(def.name.size(), 25u);
  }
  // The set drops repeated names, so a duplicate makes its size fall short of the count.
  EXPECT_EQ(names.size(), COMMAND_COUNT);
  // The list below names 13 different commands, so this count and that list together prove that no
  // other command is Async. Making one more Async means changing both.
  EXPECT_EQ(async, 13u);
  for (std::string_view name : {"status", "start_recording", "stop_recording", "cancel_recording", "keep_recording",
                                "retranscribe_session", "summarize_session", "audio_devices", "audio_peaks",
                                "recordings_usage", "prune_recordings", "sign_out", "account_details"}) {
    // An assertion that ends the test, because the next line dereferences the result.
    ASSERT_NE(find_command(name), nullptr) << name;
    EXPECT_EQ(find_command(name)->mode, Mode::Async) << name;
  }
}

TEST_F(DispatcherTest, NamesMatchExactlyOrAreNotFound) {
  // Near misses of real names: other case, added spaces, a cut or lengthened name, a hyphen for an
  // underscore, and a wrong last letter at the right length. The empty name gives "Command  not
  // found", with two spaces.
  for (const std::string name : {"Status", "status ", " status", "STATUS", "stat", "statuss", "get-session", "",
                                 "remove_session_from_folder_", "set_transcription_languagE"}) {
    FakeReply r = call(name);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.value, Json("Command " + name + " not found")) << name;
  }
  // The exact spellings are answered by the same shell, so the refusals above come from the names
  // alone. The second call leaves out the optional base.
  EXPECT_TRUE(call("status").ok);
  EXPECT_TRUE(call("remove_session_from_folder", {{"folderId", "f"}, {"sessionId", "s"}}).ok);
}

TEST_F(DispatcherTest, ArgumentErrorsCarryTheKeyTheCommandAndTheCause) {
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // A required key that is absent and one that is null fail with different causes. In the
  // audio_peaks cases id and channel are valid, so reading gets as far as bins: 2.5 is refused for
  // its type, -1 for its value.
  const std::vector<Case> cases = {
      {"get_session", Json::object(),
       "invalid args `id` for command `get_session`: command get_session missing required key id"},
      {"get_session",
       {{"id", 5}},
       "invalid args `id` for command `get_session`: invalid type: integer `5`, expected a string"},
      {"get_session",
       {{"id", nullptr}},
       "invalid args `id` for command `get_session`: invalid type: null, expected a string"},
      {"add_session_to_folder",
       {{"folder_id", "f"}, {"session_id", "s"}},
       "invalid args `folderId` for command `add_session_to_folder`: command add_session_to_folder missing "
       "required key folderId"},
      // Arguments are read in table order: the first failure is the one reported.
      {"update_title",
       {{"title", 3}},
       "invalid args `id` for command `update_title`: command update_title missing required key id"},
      {"update_title",
       {{"id", "x"}, {"title", false}},
       "invalid args `title` for command `update_title`: invalid type: boolean `false`, expected a string"},
      {"audio_peaks",
       {{"id", "x"}, {"channel", "voce"}, {"bins", 2.5}},
       "invalid args `bins` for command `audio_peaks`: invalid type: floating point `2.5`, expected u32"},
      {"audio_peaks",
       {{"id", "x"}, {"channel", "voce"}, {"bins", -1}},
       "invalid args `bins` for command `audio_peaks`: invalid value: integer `-1`, expected u32"},
      {"prune_recordings",
       {{"olderThanDays", "30"}},
       "invalid args `olderThanDays` for command `prune_recordings`: invalid type: string \"30\", expected u64"},
      {"set_autostart",
       {{"enabled", 1}},
       "invalid args `enabled` for command `set_autostart`: invalid type: integer `1`, expected a boolean"},
      {"set_transcription_language",
       {{"language", "de"}},
       "invalid args `language` for command `set_transcription_language`: unknown variant `de`, expected one of "
       "`auto`, `pt`, `en`"},
      {"set_transcription_language",
       {{"language", "PT"}},
       "invalid args `language` for command `set_transcription_language`: unknown variant `PT`, expected one of "
       "`auto`, `pt`, `en`"},
      {"set_audio_device",
       {{"kind", "speaker"}},
       "invalid args `kind` for command `set_audio_device`: unknown variant `speaker`, expected `input` or "
       "`output`"},
      {"update_corrections",
       {{"corrections", {{"a", "b"}, {"c", 1}}}},
       "invalid args `corrections` for command `update_corrections`: invalid type: integer `1`, expected a "
       "string"},
      {"get_session_records",
       {{"ids", "20260307-140500-123"}},
       "invalid args `ids` for command `get_session_records`: invalid type: string \"20260307-140500-123\", "
       "expected a sequence"},
      {"get_session_records",
       {{"ids", {"20260307-140500-123", 7}}},
       "invalid args `ids` for command `get_session_records`: invalid type: integer `7`, expected a string"},
      {"list_folders_changed", Json::object(),
       "invalid args `known` for command `list_folders_changed`: command list_folders_changed missing required key "
       "known"},
      {"list_folders_changed",
       {{"known", {{"fld-1", 1}}}},
       "invalid args `known` for command `list_folders_changed`: invalid type: integer `1`, expected a string"},
      {"update_corrections",
       {{"corrections", Json::array()}},
       "invalid args `corrections` for command `update_corrections`: invalid type: sequence, expected a map"},
  };
  for (const Case& c : cases) {
    FakeReply r = call(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command << " " << c.args;
    // The error reply is a bare JSON string compared whole, so a change of one character in a
    // message fails here.
    EXPECT_EQ(r.value, Json(c.error)) << c.command << " " << c.args;
  }
}

TEST_F(DispatcherTest, ValuesReachTheBodyAndExtraKeysAreIgnored) {
  struct Case {
    std::string command;
    Json args;
    Json read;
  };
  // An optional argument reads the same when null as when absent, but 0, false and "" are values
  // and arrive as they are. 18446744073709551615 is the largest 64-bit unsigned number and must
  // come through without loss. Lists keep their order and duplicates.
  const std::vector<Case> cases = {
      {"status", {{"unrelated", 1}}, Json::object()},
      {"prune_recordings", Json::object(), {{"olderThanDays", "<none>"}}},
      {"prune_recordings", {{"olderThanDays", nullptr}}, {{"olderThanDays", "<none>"}}},
      {"prune_recordings", {{"olderThanDays", 0}}, {{"olderThanDays", 0}}},
      {"prune_recordings", {{"olderThanDays", 18446744073709551615ull}}, {{"olderThanDays", 18446744073709551615ull}}},
      {"audio_peaks",
       {{"id", "a"}, {"channel", "voce"}, {"extra", true}},
       {{"id", "a"}, {"channel", "voce"}, {"bins", "<none>"}}},
      {"set_audio_device", {{"kind", "output"}, {"name", nullptr}}, {{"kind", "output"}, {"name", "<none>"}}},
      {"set_audio_device", {{"kind", "input"}, {"name", "Mic"}}, {{"kind", "input"}, {"name", "Mic"}}},
      {"update_corrections", {{"corrections", {{"a", "b"}}}}, {{"corrections", {{"a", "b"}}}}},
      {"get_session_records", {{"ids", Json::array()}}, {{"ids", Json::array()}}},
      {"get_session_records", {{"ids", {"b", "a", "b"}}}, {{"ids", {"b", "a", "b"}}}},
      {"list_folders_changed", {{"known", Json::object()}}, {{"known", Json::object()}}},
      {"list_folders_changed", {{"known", {{"fld-1", "ab"}}}}, {{"known", {{"fld-1", "ab"}}}}},
      {"update_transcript",
       {{"id", "m"},
        {"segments",
         Json::array({{{"start", 0.0}, {"end", 1.0}, {"speaker", "Você"}, {"channel", "voce"}, {"text", "oi"}}})}},
       {{"id", "m"}, {"segments", 1}, {"base", "<none>"}}},
      {"update_transcript",
       {{"id", "m"}, {"segments", Json::array()}, {"base", Json::array()}},
       {{"id", "m"}, {"segments", 0}, {"base", 0}}},
      {"update_private_notes", {{"id", "m"}, {"notes", "n"}}, {{"id", "m"}, {"notes", "n"}, {"base", "<none>"}}},
      {"update_private_notes",
       {{"id", "m"}, {"notes", "n"}, {"base", ""}},
       {{"id", "m"}, {"notes", "n"}, {"base", ""}}},
      {"add_session_to_folder",
       {{"folderId", "f"}, {"sessionId", "s"}, {"folder_id", "x"}},
       {{"folderId", "f"}, {"sessionId", "s"}, {"base", "<none>"}}},
      {"remove_session_from_folder",
       {{"folderId", "f"}, {"sessionId", "s"}, {"base", false}},
       {{"folderId", "f"}, {"sessionId", "s"}, {"base", false}}},
      {"delete_folder", {{"id", "f"}, {"base", "Projeto"}}, {{"id", "f"}, {"base", "Projeto"}}},
  };
  for (const Case& c : cases) {
    FakeReply r = call(c.command, c.args);
    // Ends the test on an error reply, whose value is a plain string with no "args" to look up.
    ASSERT_TRUE(r.ok) << c.command << " " << r.value;
    EXPECT_EQ(r.value["args"], c.read) << c.command;
  }
}

TEST_F(DispatcherTest, AsyncCallsReturnAtOnceAndReplyFromTheirTask) {
  // Two status calls at once: both bodies are held until both have started,
  // which only works when neither blocks the delivering thread.
  auto both = std::make_shared<std::latch>(2);
  auto waiting = std::make_shared<Dispatcher>();
  // Each body shares ownership of the latch. The first arrival lowers it from 2 to 1 and waits;
  // the second lowers it to 0 and frees both. Run one after the other, the first would wait for a
  // second that could not start.
  waiting->add("status", [both](const Args&, platform::Reply& reply) {
    both->arrive_and_wait();
    reply.ok(Json{{"state", "idle"}});
  });
  install_dispatcher(shell, waiting);
  auto first = shell.invoke("status");
  auto second = shell.invoke("status", {{"x", 1}});
  EXPECT_EQ(await(std::move(first)).value, (Json{{"state", "idle"}}));
  EXPECT_EQ(await(std::move(second)).value, (Json{{"state", "idle"}}));
}

// The commands that read what the library keeps may wait for the start's
// reading of it; the window thread, and every other command, never waits for
// them, and they still run one at a time in the order they came.
TEST_F(DispatcherTest, LibraryReadsWaitOffTheDeliveringThreadOneAtATimeInArrivalOrder) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex order_mutex;
  std::vector<std::string> order;
  auto d = std::make_shared<Dispatcher>();
  for (std::string_view name : {"list_sessions", "get_session"}) {
    // The locals are captured by reference, so both replies must be awaited before the test
    // returns. The name is copied because the loop variable changes with each turn.
    d->add(name, [&, name](const Args&, platform::Reply& reply) {
      // Bounded, so that a listing run on the delivering thread fails the test rather than hang it.
      if (name == "list_sessions") (void)released.wait_for(std::chrono::seconds(20));
      {
        // The name is recorded before the reply is sent, so whoever has received both replies sees
        // the complete order.
        std::lock_guard lock(order_mutex);
        order.emplace_back(name);
      }
      reply.ok(Json(std::string(name)));
    });
  }
  // One command that is not Async and one that is, so both modes are shown to get past the waiting
  // listing.
  d->add("is_macos", [](const Args&, platform::Reply& reply) { reply.ok(false); });
  d->add("status", [](const Args&, platform::Reply& reply) { reply.ok(Json{{"state", "idle"}}); });
  install_dispatcher(shell, d);

  auto listing = shell.invoke("list_sessions");
  auto detail = shell.invoke("get_session", {{"id", "x"}});
  // Answered while the listing still waits for the library.
  EXPECT_EQ(await(shell.invoke("is_macos")).value, Json(false));
  EXPECT_EQ(await(shell.invoke("status")).value, (Json{{"state", "idle"}}));
  // Had the listing held up the delivering thread, its 20-second wait would have ended before
  // is_macos was answered, within the 60 seconds await allows, and the listing would be ready
  // here.
  EXPECT_EQ(listing.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The get_session body waits for nothing itself, so it can be pending only because it is queued
  // behind the listing.
  EXPECT_EQ(detail.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  release.set_value();
  EXPECT_EQ(await(std::move(listing)).value, Json("list_sessions"));
  EXPECT_EQ(await(std::move(detail)).value, Json("get_session"));
  // Read without the mutex, since both bodies have made their entry by the time their replies
  // arrive.
  EXPECT_EQ(order, (std::vector<std::string>{"list_sessions", "get_session"}));
}

TEST_F(DispatcherTest, ABodyThatThrowsOrForgetsStillRepliesOnce) {
  auto d = std::make_shared<Dispatcher>();
  // The exception's what() text becomes the error reply, as it stands and without a prefix.
  d->add("is_macos", [](const Args&, platform::Reply&) { throw std::runtime_error("boom"); });
  d->add("status", [](const Args&, platform::Reply&) {});
  install_dispatcher(shell, d);
  FakeReply thrown = call("is_macos");
  EXPECT_FALSE(thrown.ok);
  EXPECT_EQ(thrown.value, Json("boom"));
  // The body returns without touching the reply, so the error is supplied for it and the caller's
  // future is still completed.
  FakeReply forgot = call("status");
  EXPECT_FALSE(forgot.ok);
  EXPECT_EQ(forgot.value, Json("command status ended without a reply"));
}

// Uses no fixture, because the fixture gives every command a body.
TEST(DispatcherRegistry, CommandsWithoutABodyAreNotFound) {
  FakeShell shell(context::app_context().shell_config());
  auto d = std::make_shared<Dispatcher>();
  d->add("is_macos", [](const Args&, platform::Reply& reply) { reply.ok(false); });
  install_dispatcher(shell, d);
  // The name is in the table and its argument is valid, yet without a body the caller gets the
  // same text as for an unknown name.
  EXPECT_EQ(await(shell.invoke("get_session", {{"id", "x"}})).value, Json("Command get_session not found"));
  EXPECT_EQ(await(shell.invoke("is_macos")).value, Json(false));
  EXPECT_EQ(d->missing().size(), COMMAND_COUNT - 1);
  // A second body for a command and a name the table lacks are both refused when added, before any
  // call is made.
  EXPECT_THROW(d->add("is_macos", [](const Args&, platform::Reply&) {}), std::logic_error);
  EXPECT_THROW(d->add("Is_macos", [](const Args&, platform::Reply&) {}), std::logic_error);
}

}  // namespace
}  // namespace orlavine::commands
