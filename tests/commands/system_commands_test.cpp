// The account and system commands reached through the dispatcher, as a page
// calls them, against the fake shell and the fake Orlavine service.
#include "commands/system_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <tuple>

#include "account/deep_link.h"
#include "account/pkce.h"
#include "context/context.h"
#include "command_fixture.h"
#include "core/log.h"
#include "core/poisonable_mutex.h"
#include "fakes/fake_accounts.h"
#include "fakes/fake_service.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_shell.h"
#include "session/drafts.h"

namespace orlavine::commands {
namespace {

using platform::FakeReply;

// The fake shell with an opener and a start-at-login service that can fail.
class FailingShell : public platform::FakeShell {
 public:
  using FakeShell::FakeShell;

  // The base records the call before the failure is returned, so opened() lists a URL even when
  // opening it failed.
  Status open_url(const std::string& url) override {
    (void)FakeShell::open_url(url);
    if (open_failure) return Err(*open_failure);
    return Ok();
  }
  Result<bool> autostart_enabled() override {
    if (autostart_failure) return Err(*autostart_failure);
    return FakeShell::autostart_enabled();
  }
  // A set failure returns before the base is reached, so the fake keeps its autostart state and
  // records no call.
  Status set_autostart(bool enabled) override {
    if (autostart_failure) return Err(*autostart_failure);
    return FakeShell::set_autostart(enabled);
  }

  // The URLs handed to the opener, in order.
  std::vector<std::string> opened() const {
    std::vector<std::string> urls;
    for (const std::string& call : calls()) {
      // An opener call is recorded as "open_url " followed by the URL, so cutting the prefix
      // leaves the URL itself.
      if (call.starts_with("open_url ")) urls.push_back(call.substr(std::string("open_url ").size()));
    }
    return urls;
  }

  // Each failure stays in force until the test resets it, as the overrides copy it and do not use
  // it up.
  std::optional<Error> open_failure;
  std::optional<Error> autostart_failure;
};

orlavine::testing::ScriptedReply service_reply(int status, std::string body) {
  orlavine::testing::ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// Connects a dispatcher holding the system commands to the fake shell, so that call() takes a
// page's route from shell to dispatcher to command and back. The commands and the tests share one
// config, credential store, sign-in state and event sink, which lets a test prepare state behind a
// command and look at what it left.
class SystemCommands : public testing::CommandTest {
 protected:
  SystemCommands() : shell_(context::app_context().shell_config()) {
    register_system_commands(*dispatcher_, context());
    install_dispatcher(shell_, dispatcher_);
  }
  // Commands still running must end before the members go: their context holds raw pointers to
  // shell_ and clock_, and its lambdas hold this.
  ~SystemCommands() override { dispatcher_->wait_idle(); }

  SystemCommandsContext context() {
    SystemCommandsContext ctx;
    ctx.events = events_seen_;
    ctx.config = config_;
    ctx.credentials = credentials_;
    ctx.sign_in = sign_in_;
    ctx.shell = &shell_;
    ctx.take_pending_package = [this] { return take_slot(); };
    // TRY hands a failed lock back as the error, and otherwise the text is copied while the guard
    // is held.
    ctx.mcp_status_json = [this]() -> Result<std::string> {
      auto guard = TRY(mcp_.lock());
      return *guard;
    };
    ctx.clock = &clock_;
    return ctx;
  }

  // The exchange empties the slot under the lock, so a second take finds nothing. If the lock
  // fails, TRY returns before the exchange and the path stays in the slot.
  Result<std::optional<std::string>> take_slot() {
    auto guard = TRY(pending_.lock());
    return std::exchange(*guard, std::nullopt);
  }

  // Sends a command through the shell and blocks for its reply; a wait of more than 60 seconds is
  // recorded as a failure.
  FakeReply call(const std::string& name, Json args = Json::object()) {
    auto f = shell_.invoke(name, std::move(args));
    EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return f.get();
  }

  // Refers to the same objects the commands use, so a sign-in completed directly by a test is
  // visible to the next get_account.
  account::AccountEnv account_env() {
    return {*config_, *credentials_, *events_seen_, *sign_in_, clock_, {}};
  }
  // Returns a copy, so a test can keep the first pending sign-in and compare it after a second one
  // has taken its place. It also reads through a poisoned lock.
  std::optional<account::PendingSignIn> pending_sign_in() { return *sign_in_->pending.lock_even_if_poisoned(); }
  // Signs in without the browser by writing both halves of an account: the token to the credential
  // store and the address to the config overlay. A failed ASSERT here ends this helper only, not
  // the calling test.
  void sign_in_as(const std::string& email, const std::string& token) {
    ASSERT_TRUE(credentials_->write(config::ACCOUNT_CREDENTIAL, token));
    ASSERT_TRUE(config::save_overlay(*config_, Json{{"account", Json{{"email", email}}}}));
  }

  std::shared_ptr<platform::RecordingEventSink> events_seen_ = std::make_shared<platform::RecordingEventSink>();
  std::shared_ptr<config::Config> config_ = std::make_shared<config::Config>();
  std::shared_ptr<platform::FakeCredentialStore> credentials_ = std::make_shared<platform::FakeCredentialStore>();
  std::shared_ptr<account::SignInState> sign_in_ = std::make_shared<account::SignInState>();
  // The path of a package waiting to be imported, or nullopt; take_slot() empties it.
  PoisonableMutex<std::optional<std::string>> pending_;
  PoisonableMutex<std::string> mcp_{R"({"enabled":true,"running":false,"url":"http://127.0.0.1:47823/mcp","error":"porta ocupada"})"};
  orlavine::testing::FakeService service_;
  orlavine::testing::FakeAccounts accounts_{service_};
  std::shared_ptr<Dispatcher> dispatcher_ = std::make_shared<Dispatcher>();
  FailingShell shell_;
};

// A command counts as registered when missing() does not list it. Walking every definition catches
// both a system command left without a body and a command of another group that was given one.
TEST_F(SystemCommands, TheGroupRegistersExactlyItsSeventeenCommands) {
  Dispatcher fresh;
  register_system_commands(fresh, context());
  const auto missing = fresh.missing();
  int registered = 0;
  for (const CommandDef& def : command_defs()) {
    const bool has_body = std::find(missing.begin(), missing.end(), def.name) == missing.end();
    EXPECT_EQ(has_body, def.group == CommandGroup::System) << def.name;
    registered += has_body ? 1 : 0;
  }
  // The loop alone would accept a command that lost both its group and its body, so the total is
  // fixed as well.
  EXPECT_EQ(registered, 17);
}

// The window's drafts as it keeps them while the user types, and reads them back at its start:
// texts it made itself, by key, kept whole; a draft given no text is taken out.
TEST_F(SystemCommands, DraftsAreKeptByKeyAsTheWindowGivesThemAndTakenOutWithoutText) {
  // Drafts held in memory outlive a single test, so those of an earlier test are dropped before
  // this one starts.
  session::forget_drafts_in_memory();
  ASSERT_TRUE(call("save_draft", {{"key", "notes/20250101-090000-000"}, {"text", R"({"mine":"a\nb"})"}}).ok);
  ASSERT_TRUE(call("save_draft", {{"key", "title/20250101-090000-000"}, {"text", "Pauta"}}).ok);
  // A null text removes the title draft saved on the line before, which leaves only the notes
  // entry to be read.
  ASSERT_TRUE(call("save_draft", {{"key", "title/20250101-090000-000"}, {"text", nullptr}}).ok);
  // Emptying the memory again makes get_drafts answer from what was stored, as it must after a
  // restart.
  session::forget_drafts_in_memory();
  const auto read = call("get_drafts");
  ASSERT_TRUE(read.ok) << read.value;
  // The draft is itself JSON text, and it must come back as the same string, neither parsed nor
  // with its escapes changed.
  EXPECT_EQ(read.value, (Json{{"notes/20250101-090000-000", R"({"mine":"a\nb"})"}}));
  session::forget_drafts_in_memory();
}

TEST_F(SystemCommands, SignInOpensTheServicePageForANewPendingSignIn) {
  auto first = call("sign_in");
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_TRUE(first.value.is_null());
  const auto pending_first = pending_sign_in();
  ASSERT_TRUE(pending_first);

  // A second sign-in before the first has finished replaces the pending state and verifier with
  // new ones.
  ASSERT_TRUE(call("sign_in").ok);
  const auto pending = pending_sign_in();
  ASSERT_TRUE(pending);
  const auto urls = shell_.opened();
  ASSERT_EQ(urls.size(), 2u);
  // The page receives the challenge derived from the verifier, not the verifier itself, which
  // stays in the pending sign-in until the link comes back.
  EXPECT_EQ(urls[1], service_.origin() + "/app-login?challenge=" + account::s256_challenge(pending->code_verifier) +
                         "&state=" + pending->state + "&scheme=orlavine");
  EXPECT_NE(pending->state, pending_first->state);
  EXPECT_NE(pending->code_verifier, pending_first->code_verifier);
  // Both values go by the base64url alphabet without padding, so the state can stand in the URL
  // unescaped. In that encoding 32 bytes take 43 characters and 16 bytes take 22; the challenge, a
  // SHA-256 digest of 32 bytes, also comes to 43.
  for (const std::string& text : {pending->state, pending->code_verifier}) {
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    })) << text;
  }
  EXPECT_EQ(pending->code_verifier.size(), 43u);
  EXPECT_EQ(pending->state.size(), 22u);
  EXPECT_EQ(account::s256_challenge(pending->code_verifier).size(), 43u);

  // The browser comes back from the first page: its state is no longer the
  // pending one, so that link signs nobody in.
  const std::string stale_link = accounts_.sign_in_in_browser(urls[0], "ana@example.com");
  LogCapture log;
  // The stale link produces one log line and one account:error event, with no account stored.
  account::complete_sign_in(account_env(), stale_link);
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(call("get_account").value, Json({{"email", nullptr}}));
  EXPECT_EQ(events_seen_->names(), std::vector<std::string>{"account:error"});
  // The second sign-in is still pending, so its own page can finish it after the stale link was
  // turned away.
  EXPECT_TRUE(pending_sign_in());
}

TEST_F(SystemCommands, ASignedInAccountIsSeenByGetAccountAndDetailsAndEndsWithSignOut) {
  EXPECT_EQ(call("get_account").value, Json({{"email", nullptr}}));
  auto none = call("account_details");
  ASSERT_TRUE(none.ok);
  EXPECT_TRUE(none.value.is_null());
  // Without a token both commands answer by themselves, and the service is not asked.
  EXPECT_EQ(service_.request_count(), 0u);

  ASSERT_TRUE(call("sign_in").ok);
  // The fake accounts play the browser: they take the URL the shell was given and return the link
  // that leads back to the app.
  const std::string link = accounts_.sign_in_in_browser(shell_.opened().at(0), "ana@example.com");
  account::complete_sign_in(account_env(), link);
  EXPECT_EQ(call("get_account").value, Json({{"email", "ana@example.com"}}));

  auto details = call("account_details");
  ASSERT_TRUE(details.ok) << details.value;
  EXPECT_EQ(details.value, Json({{"email", "ana@example.com"}}));

  // The token is copied before sign_out removes it, so that its validity at the service can be
  // checked afterwards.
  const auto token = credentials_->entries().at(std::string(config::ACCOUNT_CREDENTIAL));
  auto out = call("sign_out");
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value, Json({{"email", nullptr}}));
  // Signing out also ends the token at the service, not just the local copy.
  EXPECT_FALSE(accounts_.token_valid(token));
  EXPECT_EQ(call("get_account").value, Json({{"email", nullptr}}));
  const auto events = events_seen_->events();
  ASSERT_FALSE(events.empty());
  // The last event carries the same null address as the reply, so windows that did not make the
  // call learn of the sign-out too.
  EXPECT_EQ(events.back(), (std::pair<std::string, Json>{"account:changed", Json({{"email", nullptr}})}));
}

// The token alone decides whether someone is signed in. Without an address the reply is an empty
// string, distinct from the null of a signed-out user, and the service is not asked for the
// address.
TEST_F(SystemCommands, GetAccountGivesAnEmptyAddressForATokenWithoutOne) {
  ASSERT_TRUE(credentials_->write(config::ACCOUNT_CREDENTIAL, "tok-1"));
  EXPECT_EQ(call("get_account").value, Json({{"email", ""}}));
  EXPECT_EQ(service_.request_count(), 0u);
}

TEST_F(SystemCommands, AnExpiredSignInClearsTheAccountAndOtherFailuresAreTexts) {
  sign_in_as("ana@example.com", accounts_.issue_token("ana@example.com"));
  // A server failure says nothing about the token, so the account must still be there after the
  // error reply.
  service_.script("GET", "/v1/account", {service_reply(500, "oops")});
  auto failed = call("account_details");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, Json("O servidor do orlavine respondeu 500 Internal Server Error"));
  EXPECT_EQ(call("get_account").value, Json({{"email", "ana@example.com"}}));

  UI_ENGLISH = true;
  service_.script("GET", "/v1/account", {service_reply(200, R"({"plan":"free"})")});
  // The body is valid JSON but has no email. It is 15 characters long, and the parser notices the
  // missing field at the closing brace, hence column 15.
  EXPECT_EQ(call("account_details").value, Json("read account data: missing field `email` at line 1 column 15"));

  // A 401 means the token is no longer accepted, so the command clears the account and succeeds
  // with null, the same reply as for a signed-out user.
  service_.script("GET", "/v1/account", {service_reply(401, R"({"error":"expired"})")});
  auto expired = call("account_details");
  ASSERT_TRUE(expired.ok) << expired.value;
  EXPECT_TRUE(expired.value.is_null());
  EXPECT_EQ(call("get_account").value, Json({{"email", nullptr}}));
  // Only the 401 changed the account; the 500 and the unreadable body before it sent no event.
  EXPECT_EQ(events_seen_->names(), std::vector<std::string>{"account:changed"});
}

TEST_F(SystemCommands, SignOutThatCannotForgetTheTokenRepliesTheWholeChain) {
  sign_in_as("ana@example.com", accounts_.issue_token("ana@example.com"));
  credentials_->fail_removes(Error("keyring locked").context("remove credential"));
  auto out = call("sign_out");
  EXPECT_FALSE(out.ok);
  // The outermost context comes first and the cause last, so the reply shows the step that failed
  // as well as the reason.
  EXPECT_EQ(out.value, Json("remove credential: keyring locked"));
}

TEST_F(SystemCommands, AFailedOpenNamesTheBrowserInEitherLanguageAndKeepsThePendingSignIn) {
  shell_.open_failure = Error("no handler").context("xdg");
  LogCapture log;
  auto pt = call("sign_in");
  EXPECT_FALSE(pt.ok);
  EXPECT_EQ(pt.value, Json("abrir o navegador: xdg: no handler"));
  // The pending sign-in is stored even though the opener failed.
  EXPECT_TRUE(pending_sign_in());

  UI_ENGLISH = true;
  auto en = call("open_site", {{"path", "/conta"}});
  EXPECT_FALSE(en.ok);
  EXPECT_EQ(en.value, Json("open the browser: xdg: no handler"));
  auto again = call("sign_in");
  EXPECT_EQ(again.value, Json("open the browser: xdg: no handler"));
  // The opener's own words are kept in the log, once a failure.
  EXPECT_EQ(log.lines(), std::vector<std::string>(3, "[account] abrir o navegador falhou: xdg: no handler"));
}

TEST_F(SystemCommands, ABrokenSignInLockOpensNothing) {
  // Poisoning stands for a task that failed while holding the lock. The command has to stop there,
  // since a page opened without a stored state could not be matched when the browser comes back.
  sign_in_->pending.lock_even_if_poisoned().poison();
  auto reply = call("sign_in");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, Json("poisoned lock: another task failed inside"));
  EXPECT_TRUE(shell_.opened().empty());
}

TEST_F(SystemCommands, OpenSiteOpensOnlyPagesOfTheService) {
  // A backslash after the first slash is part of the path, as is a later "//".
  for (const std::string path : {"/", "/conta//planos?x=1#y", "/\\outro.example"}) {
    SCOPED_TRACE(path);
    auto reply = call("open_site", {{"path", path}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_TRUE(reply.value.is_null());
    // The path is appended to the origin unchanged, with its query, fragment and backslash.
    EXPECT_EQ(shell_.opened().back(), service_.origin() + path);
  }
  const std::size_t opened = shell_.opened().size();

  struct Case {
    std::string path;
    bool english;
    std::string text;
  };
  // A path must begin with one slash that is not followed by another. Since the text is joined
  // straight to the origin, "@evil.example" would turn the service's host into user info and name
  // a different host, and "conta" would run on from the host name. The reply repeats the refused
  // path in the chosen language, even when it is empty.
  const Case refused[] = {
      {"", false, "caminho inválido: "},
      {"conta", true, "invalid path: conta"},
      {"//evil.example/x", false, "caminho inválido: //evil.example/x"},
      {"//", true, "invalid path: //"},
      {"https://evil.example", false, "caminho inválido: https://evil.example"},
      {"@evil.example", true, "invalid path: @evil.example"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.path);
    UI_ENGLISH = c.english;
    auto reply = call("open_site", {{"path", c.path}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, Json(c.text));
  }
  // The count taken before the loop is unchanged, so no refused path reached the opener.
  EXPECT_EQ(shell_.opened().size(), opened);
}

TEST_F(SystemCommands, McpStatusIsCopiedAsItIsOrRefusedWhenItsLockIsBroken) {
  auto reply = call("mcp_status");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, Json({{"enabled", true},
                               {"running", false},
                               {"url", "http://127.0.0.1:47823/mcp"},
                               {"error", "porta ocupada"}}));
  // mcp_status passes the lock's error on as a failed reply; take_pending_package answers null in
  // the same situation.
  mcp_.lock_even_if_poisoned().poison();
  auto broken = call("mcp_status");
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.value, Json("poisoned lock: another task failed inside"));
}

TEST_F(SystemCommands, IsMacosIsAlwaysFalse) {
  for (int i = 0; i < 2; ++i) {
    // The command takes no arguments, and one it does not know is ignored rather than refused.
    auto reply = call("is_macos", {{"anything", 1}});
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, Json(false));
  }
}

TEST_F(SystemCommands, AutostartIsAskedOfAndSetThroughTheShell) {
  EXPECT_EQ(call("autostart_enabled").value, Json(false));
  EXPECT_TRUE(call("set_autostart", {{"enabled", true}}).value.is_null());
  EXPECT_EQ(call("autostart_enabled").value, Json(true));
  EXPECT_TRUE(call("set_autostart", {{"enabled", false}}).ok);
  EXPECT_EQ(call("autostart_enabled").value, Json(false));
  const auto calls = shell_.calls();
  // Each change reaches the shell once, and asking for the state does not set it.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set_autostart true"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set_autostart false"), 1);

  // A failure is said in a sentence that names the folder of the login
  // entries; the file's path and the system's words go to the log.
  shell_.autostart_failure = Error::os(EACCES).context("remover /home/ana/.config/autostart/orlavine.desktop");
  UI_ENGLISH = false;
  // Each row gives a command, its arguments and the first sentence of its reply, which depends on
  // whether the state was being read, switched off or switched on. The second sentence is the same
  // for all three, as it comes from the shared permission error.
  for (const auto& [name, args, said] : std::vector<std::tuple<std::string, Json, std::string>>{
           {"autostart_enabled", Json::object(), "Não deu para ver se o orlavine inicia com o sistema. "},
           {"set_autostart", {{"enabled", false}}, "Não deu para desligar o início com o sistema. "},
           {"set_autostart", {{"enabled", true}}, "Não deu para ligar o início com o sistema. "}}) {
    // A capture for each row makes every command log the failure itself, not rely on a line from
    // the row before.
    LogCapture log;
    auto reply = call(name, args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, Json(said + "O orlavine não tem permissão para mexer na pasta /home/ana/.config/autostart. "
                                       "Confira as permissões dela e tente de novo."))
        << name;
    EXPECT_TRUE(log.contains("remover /home/ana/.config/autostart/orlavine.desktop: Permission denied (os error 13)"))
        << name;
  }

  // The shell is still set to fail here, yet the reply is about the argument: its type is checked
  // before the shell is asked.
  auto wrong = call("set_autostart", {{"enabled", "yes"}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_TRUE(wrong.value.get<std::string>().starts_with("invalid args `enabled` for command `set_autostart`: "));
}

TEST_F(SystemCommands, AMeetingGoesOutAsAPackageAndComesBackAsANewMeeting) {
  save_meeting("20260307-140500-123", "Revisão");
  const std::string package = (home_.path() / "Revisão.orla").string();
  auto exported = call("export_meeting", {{"id", "20260307-140500-123"}, {"path", package}});
  ASSERT_TRUE(exported.ok) << exported.value;
  EXPECT_TRUE(exported.value.is_null());
  // Exporting changes nothing in the library, so there is nothing to sync.
  EXPECT_FALSE(kicked());

  auto preview = call("preview_meeting_package", {{"path", package}});
  ASSERT_TRUE(preview.ok) << preview.value;
  EXPECT_EQ(preview.value.at("title"), "Revisão");
  // The meeting was saved without a transcript, so the package holds no segments.
  EXPECT_EQ(preview.value.at("segment_count"), 0);

  auto imported = call("import_meeting", {{"path", package}});
  ASSERT_TRUE(imported.ok) << imported.value;
  EXPECT_EQ(imported.value.at("title"), "Revisão");
  EXPECT_EQ(imported.value.at("state"), "done");
  // The original is still in the library, so the import must take a new id and not overwrite it.
  EXPECT_NE(imported.value.at("id"), "20260307-140500-123");
  EXPECT_TRUE(kicked());

  UI_ENGLISH = true;
  auto refused = call("export_meeting", {{"id", "../notes"}, {"path", package}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, Json("Session '../notes' not found."));
}

TEST_F(SystemCommands, ThePendingPackageIsTakenOnce) {
  *pending_.lock_even_if_poisoned() = "/home/ana/Reunião.orla";
  EXPECT_EQ(call("take_pending_package").value, Json("/home/ana/Reunião.orla"));
  // The first take emptied the slot, so the same package cannot be offered twice.
  EXPECT_TRUE(call("take_pending_package").value.is_null());

  // A broken slot answers null and keeps the path for later.
  *pending_.lock_even_if_poisoned() = "/tmp/b.orla";
  // The path is put in place before the lock is poisoned, so null here means that the slot could
  // not be read, not that it was empty.
  pending_.lock_even_if_poisoned().poison();
  auto broken = call("take_pending_package");
  EXPECT_TRUE(broken.ok);
  EXPECT_TRUE(broken.value.is_null());
  EXPECT_EQ(*pending_.lock_even_if_poisoned(), std::optional<std::string>("/tmp/b.orla"));
}

}  // namespace
}  // namespace orlavine::commands
