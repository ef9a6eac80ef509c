#include "commands/folder_commands.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "command_fixture.h"

namespace orlavine::commands {
namespace {

using orlavine::testing::read_file;

class FolderCommands : public testing::CommandTest {
 protected:
  // Whether exactly `n` "folders:update" events with a null payload came, and nothing else.
  void expect_updates(std::size_t n) {
    const auto events = events_.events();
    EXPECT_EQ(events.size(), n);
    for (const auto& [name, payload] : events) {
      EXPECT_EQ(name, "folders:update");
      EXPECT_TRUE(payload.is_null());
    }
  }

  std::string folder_id(const std::string& reply) {
    return Json::parse(reply).at("id").get<std::string>();
  }
};

const std::string MEETING = "20260307-140500-123";

TEST_F(FolderCommands, CreateRenameAndList) {
  auto created = create_folder(events_, "  Projeto X  ");
  ASSERT_TRUE(created) << created.error().full_text();
  const std::string id = folder_id(*created);
  EXPECT_TRUE(id.starts_with("fld-"));
  const auto folder = session::folders_list().at(0);
  EXPECT_EQ(*created, R"({"id":")" + id + R"(","title":"Projeto X","description":"","created_at":)" +
                          format_json_number(folder.created_at) + R"(,"session_ids":[]})");
  EXPECT_TRUE(kicked());
  expect_updates(1);

  // The same title in another case answers the existing folder and still announces it.
  auto again = create_folder(events_, "projeto x");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *created);
  EXPECT_TRUE(kicked());
  expect_updates(2);
  EXPECT_EQ(session::folders_list().size(), 1u);

  auto renamed = rename_folder(events_, id, "Projeto Y");
  ASSERT_TRUE(renamed);
  EXPECT_NE(renamed->find(R"("title":"Projeto Y")"), std::string::npos);
  EXPECT_EQ(*list_folders(), "[" + *renamed + "]");
  EXPECT_NE(read_file(config::folders_path()).find("\"title\": \"Projeto Y\""), std::string::npos);
  expect_updates(3);
}

TEST_F(FolderCommands, MeetingsInAndOutOfAFolder) {
  save_meeting(MEETING);
  const std::string id = folder_id(*create_folder(events_, "Projeto"));
  (void)kicked();

  EXPECT_EQ(*add_session_to_folder(events_, id, MEETING), "null");
  EXPECT_EQ(*add_session_to_folder(events_, id, MEETING), "null");
  EXPECT_EQ(session::folders_list().at(0).session_ids, std::vector<std::string>{MEETING});
  EXPECT_TRUE(kicked());

  EXPECT_EQ(*remove_session_from_folder(events_, id, MEETING), "null");
  EXPECT_EQ(*remove_session_from_folder(events_, id, MEETING), "null");
  EXPECT_TRUE(session::folders_list().at(0).session_ids.empty());

  EXPECT_EQ(*delete_folder(events_, id), "null");
  EXPECT_EQ(*list_folders(), "[]");
  EXPECT_EQ(read_file(config::folders_path()), "[]");
  expect_updates(6);
}

// Failures pass the store's text on and announce nothing.
TEST_F(FolderCommands, FailuresAnnounceNothing) {
  const std::string id = folder_id(*create_folder(events_, "Projeto"));
  (void)kicked();
  const auto before = library();
  struct Case {
    CommandResult result;
    std::string text;
  };
  const Case cases[] = {
      {create_folder(events_, "   "), "O nome da pasta não pode ficar vazio."},
      {create_folder(events_, std::string(101, 'a')), "O nome da pasta passa de 100 caracteres."},
      {rename_folder(events_, "fld-nada", "x"), "Pasta 'fld-nada' não encontrada."},
      {delete_folder(events_, "fld-nada"), "Pasta 'fld-nada' não encontrada."},
      {add_session_to_folder(events_, id, "20990101-000000-000"), "Sessão '20990101-000000-000' não encontrada."},
      {add_session_to_folder(events_, id, "../notes/x"), "Sessão '../notes/x' não encontrada."},
      {remove_session_from_folder(events_, id, ".."), "Sessão '..' não encontrada."},
      {remove_session_from_folder(events_, "fld-nada", MEETING), "Pasta 'fld-nada' não encontrada."},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.text;
    EXPECT_EQ(c.result.error().short_text(), c.text);
  }
  EXPECT_EQ(library(), before);
  EXPECT_FALSE(kicked());
  expect_updates(1);
}

// The window's changes made over a folder it read before another writer changed
// it: nothing is written, the reply carries the folder as it stands, and the
// windows are told to read the folders again (the sync is not woken).
TEST_F(FolderCommands, ChangesOverAFolderTheWindowDidNotSeeAreRefused) {
  save_meeting(MEETING);
  const std::string id = folder_id(*create_folder(events_, "Projeto"));
  ASSERT_EQ(*add_session_to_folder(events_, id, MEETING), "null");
  // An assistant renames the folder after the window read it.
  ASSERT_TRUE(session::folders_update(id, "Clientes", std::nullopt).ok());
  (void)kicked();
  const std::string stored = read_file(config::folders_path());
  const std::string conflict =
      R"({"conflict":true,"folder":)" + serialize_folder_compact(session::folders_list().at(0)) + "}";
  struct Case {
    const char* what;
    CommandResult result;
  };
  const Case cases[] = {
      {"rename", rename_folder(events_, id, "Projeto novo", std::string("Projeto"))},
      {"delete", delete_folder(events_, id, std::string("Projeto"))},
      {"add, read as out", add_session_to_folder(events_, id, MEETING, false)},
      {"remove, read as out", remove_session_from_folder(events_, id, MEETING, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.result) << c.result.error().full_text();
    EXPECT_EQ(*c.result, conflict);
  }
  EXPECT_EQ(read_file(config::folders_path()), stored);
  EXPECT_FALSE(kicked());
  expect_updates(2 + std::size(cases));

  // Bases that match change the folder.
  auto renamed = rename_folder(events_, id, "Projeto novo", std::string("Clientes"));
  ASSERT_TRUE(renamed);
  EXPECT_NE(renamed->find(R"("title":"Projeto novo")"), std::string::npos);
  EXPECT_EQ(*remove_session_from_folder(events_, id, MEETING, true), "null");
  EXPECT_EQ(*add_session_to_folder(events_, id, MEETING, false), "null");
  EXPECT_EQ(*delete_folder(events_, id, std::string("Projeto novo")), "null");
  EXPECT_EQ(*list_folders(), "[]");
  EXPECT_TRUE(kicked());
}

// A window that holds the folders reads again only the members of those that
// changed; every folder otherwise comes as list_folders gives it, with its tag.
TEST_F(FolderCommands, ChangedFoldersComeWithTheirMembersTheOthersWithout) {
  const std::vector<std::string> meetings = {MEETING, "20260308-090000-000", "20260309-100000-000"};
  for (const auto& m : meetings) save_meeting(m);
  const std::string clients = folder_id(*create_folder(events_, "Clientes"));
  const std::string team = folder_id(*create_folder(events_, "Equipe"));
  const std::string empty = folder_id(*create_folder(events_, "Vazia"));
  ASSERT_EQ(*add_session_to_folder(events_, clients, meetings[0]), "null");
  ASSERT_EQ(*add_session_to_folder(events_, clients, meetings[1]), "null");
  ASSERT_EQ(*add_session_to_folder(events_, team, meetings[2]), "null");

  // A folder as list_folders gives it, without its members when `members` is false, and its tag last.
  const auto expected = [](const std::map<std::string, bool>& members) {
    std::string out = "[";
    for (const session::Folder& folder : session::folders_list()) {
      std::string compact = serialize_folder_compact(folder);
      compact.pop_back();
      if (!members.at(folder.id)) compact.erase(compact.find(R"(,"session_ids":)"));
      out += (out.size() > 1 ? "," : "") + compact + R"(,"members":")" + folder_members_tag(folder.session_ids) + "\"}";
    }
    return out + "]";
  };
  const auto tags_of = [](const std::string& reply) {
    std::map<std::string, std::string> tags;
    for (const Json& folder : Json::parse(reply)) tags[folder.at("id")] = folder.at("members");
    return tags;
  };

  // Nothing held: every folder whole.
  const std::string first = *list_folders_changed({});
  EXPECT_EQ(first, expected({{clients, true}, {team, true}, {empty, true}}));
  std::map<std::string, std::string> held = tags_of(first);
  EXPECT_EQ(held.size(), 3u);
  // All held as they are: no members at all.
  EXPECT_EQ(*list_folders_changed(held), expected({{clients, false}, {team, false}, {empty, false}}));

  // A meeting moved from one folder into another: those two come with their members.
  ASSERT_EQ(*remove_session_from_folder(events_, team, meetings[2]), "null");
  ASSERT_EQ(*add_session_to_folder(events_, clients, meetings[2]), "null");
  const std::string moved = *list_folders_changed(held);
  EXPECT_EQ(moved, expected({{clients, true}, {team, true}, {empty, false}}));
  EXPECT_EQ(Json::parse(moved)[0].at("session_ids"), Json(meetings));
  EXPECT_EQ(Json::parse(moved)[1].at("session_ids"), Json::array());
  held = tags_of(moved);

  // A renamed folder comes with its new title, without its members; one whose tag the caller got
  // wrong or never held comes whole; a folder the caller holds that is gone does not come.
  ASSERT_TRUE(rename_folder(events_, clients, "Clientes novos"));
  held[team] = "0";
  held.erase(empty);
  held["fld-gone"] = held[clients];
  const std::string mixed = *list_folders_changed(held);
  EXPECT_EQ(mixed, expected({{clients, false}, {team, true}, {empty, true}}));
  EXPECT_EQ(Json::parse(mixed)[0].at("title"), "Clientes novos");
  EXPECT_EQ(Json::parse(mixed).size(), 3u);
}

// The tag tells lists apart by their ids and order, nothing else.
TEST(FolderMembersTag, EqualOnlyForTheSameIdsInTheSameOrder) {
  using Ids = std::vector<std::string>;
  EXPECT_EQ(folder_members_tag({"a", "b"}), folder_members_tag(Ids{"a", "b"}));
  EXPECT_EQ(folder_members_tag({}).size(), 32u);
  const std::vector<std::pair<Ids, Ids>> differ = {
      {{"a", "b"}, {"b", "a"}}, {{"ab"}, {"a", "b"}}, {{"a"}, {"a", "a"}}, {{}, {""}}, {{"a", ""}, {"", "a"}},
  };
  for (const auto& [a, b] : differ) EXPECT_NE(folder_members_tag(a), folder_members_tag(b)) << a.size() << b.size();
}

}  // namespace
}  // namespace orlavine::commands
