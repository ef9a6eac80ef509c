/*
 * Pins down the text forms of a session record and the rules for session ids. One record goes
 * through a pretty file form, a compact form and a JSON value, and the readers must turn them back
 * into an equal record. Expected text is compared byte for byte, so a change in key order, number
 * format or error wording shows up here. The id tests build local times, turn them into ids and
 * check which strings may serve as a file name component.
 */
#include "session/record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

#include "core/json.h"
#include "session/ids.h"

namespace orlavine::session {
namespace {

// A record that exercises every writer rule: escapes, UTF-8, whole numbers,
// a fraction, nulls and a value from another version kept as read.
SessionRecord full_record() {
  SessionRecord r;
  r.id = "20240305-090703-042";
  r.title = "Reunião \"A\\B\"\n\t\x01\x1f/é";
  r.state = SessionState::Done;
  r.started_at = 1709630823.042;
  r.ended_at = 1709634423.0;
  // Stored, not derived: the two times above differ by 3599.958 seconds, yet 3600.0 must survive
  // the round trip.
  r.duration_seconds = 3600.0;
  r.has_summary = true;
  r.summary_backend = std::nullopt;
  r.summary = "# Nota\r\n- item";
  r.error = std::nullopt;
  r.progress = "";
  return r;
}

TEST(SessionRecordForms, FileFormIsPrettyInDeclarationOrder) {
  EXPECT_EQ(session_record_to_json(full_record()),
            "{\n"
            "  \"id\": \"20240305-090703-042\",\n"
            "  \"title\": \"Reunião \\\"A\\\\B\\\"\\n\\t\\u0001\\u001f/é\",\n"
            "  \"state\": \"done\",\n"
            "  \"started_at\": 1709630823.042,\n"
            "  \"ended_at\": 1709634423.0,\n"
            "  \"duration_seconds\": 3600.0,\n"
            "  \"has_summary\": true,\n"
            "  \"summary_backend\": null,\n"
            "  \"summary\": \"# Nota\\r\\n- item\",\n"
            "  \"error\": null,\n"
            "  \"progress\": \"\"\n"
            "}");
}

TEST(SessionRecordForms, FailedPiecesFollowTheElevenKeysOnlyWhenSetAndReadBack) {
  SessionRecord r = full_record();
  // The first number is the total, which is independent of how many pieces are listed: 40 here
  // with a single entry. An entry gives channel, start, end and error in that order.
  r.failed_pieces = FailedPieces{40, {{"voce", 30.0, 61.5, "orlavine API: HTTP 503 Service Unavailable: x"}}};
  const std::string file = session_record_to_json(r);
  // The eleven keys as before, then the pieces, laid out as the rest.
  const std::string without = session_record_to_json(full_record());
  // The plain form ends in a newline and a closing brace, two characters. Cutting them off leaves
  // the part both forms must share, and what follows in the longer one has to start with the comma
  // that continues the object.
  ASSERT_EQ(file.substr(0, without.size() - 2), without.substr(0, without.size() - 2));
  // Inside failed_pieces the keys stand in byte order, so end comes before start and pieces before
  // total, unlike the eleven outer keys, which follow declaration order.
  EXPECT_EQ(file.substr(without.size() - 2),
            ",\n"
            "  \"failed_pieces\": {\n"
            "    \"pieces\": [\n"
            "      {\n"
            "        \"channel\": \"voce\",\n"
            "        \"end\": 61.5,\n"
            "        \"error\": \"orlavine API: HTTP 503 Service Unavailable: x\",\n"
            "        \"start\": 30.0\n"
            "      }\n"
            "    ],\n"
            "    \"total\": 40\n"
            "  }\n"
            "}");
  std::string compact;
  serialize_session_meta(r, compact);
  EXPECT_NE(compact.find(R"(,"failed_pieces":{"pieces":[{"channel":"voce","end":61.5,)"), std::string::npos) << compact;
  // Every form reads back to the same record.
  EXPECT_EQ(parse_session_record(file).value(), r);
  EXPECT_EQ(parse_session_record(compact).value(), r);
  EXPECT_EQ(session_record_from_value(session_record_to_value(r)).value(), r);
  // A reader that does not know the key (an older version, a peer) skips it.
  EXPECT_FALSE(session_record_to_value(full_record()).contains("failed_pieces"));
}

// A stretch whose earlier text a re-transcription kept says so; the mark reads
// back from every form and is absent from a piece that kept nothing.
TEST(SessionRecordForms, AKeptStretchIsMarkedOnItsPieceOnly) {
  SessionRecord r = full_record();
  // The fifth member of a piece is the mark. The second entry leaves it out and so gets the
  // default, which must not be written.
  r.failed_pieces = FailedPieces{3, {{"voce", 0.0, 9.5, "a", true}, {"outros", 10.0, 12.0, "b"}}};
  const std::string file = session_record_to_json(r);
  EXPECT_NE(file.find("\"error\": \"a\",\n        \"kept_earlier_text\": true,\n        \"start\": 0.0"), std::string::npos)
      << file;
  // Equal first and last positions mean the key occurs once. Both would also be equal if it were
  // absent, but the check above has already found it.
  EXPECT_EQ(file.find("kept_earlier_text"), file.rfind("kept_earlier_text")) << file;
  std::string compact;
  serialize_session_meta(r, compact);
  EXPECT_EQ(parse_session_record(file).value(), r);
  EXPECT_EQ(parse_session_record(compact).value(), r);
  EXPECT_EQ(session_record_from_value(session_record_to_value(r)).value(), r);
}

TEST(SessionRecordForms, CompactFormHasNoBlankOutsideStrings) {
  SessionRecord r;
  r.id = "20240101-000000";
  r.title = "a b";
  r.state = SessionState::Recording;
  r.started_at = 0.0;
  r.progress = "Gravando…";
  // The serializer appends to the caller's string and must leave what is already there intact.
  std::string out = "prefix:";
  serialize_session_meta(r, out);
  EXPECT_EQ(out,
            "prefix:{\"id\":\"20240101-000000\",\"title\":\"a b\",\"state\":\"recording\",\"started_at\":0.0,"
            "\"ended_at\":null,\"duration_seconds\":0.0,\"has_summary\":false,\"summary_backend\":null,"
            "\"summary\":null,\"error\":null,\"progress\":\"Gravando…\"}");

  std::string fields;
  serialize_session_record_fields(r, fields);
  // The fields function writes the members without braces, so a caller can place them in an object
  // of its own. Skipping the 7 characters of "prefix:" leaves the bare object to compare with.
  EXPECT_EQ("{" + fields + "}", out.substr(7));
}

TEST(SessionRecordForms, ObjectValueKeepsKeysInByteOrder) {
  SessionRecord r = full_record();
  r.summary_backend = "local";
  r.error = "falhou";
  // JSON has no form for NaN or infinity, so both must come out as null in the value, for the
  // required start time as well as the optional end time.
  r.started_at = std::numeric_limits<double>::quiet_NaN();
  r.ended_at = std::numeric_limits<double>::infinity();
  EXPECT_EQ(json_compact(session_record_to_value(r)),
            "{\"duration_seconds\":3600.0,\"ended_at\":null,\"error\":\"falhou\",\"has_summary\":true,"
            "\"id\":\"20240305-090703-042\",\"progress\":\"\",\"started_at\":null,\"state\":\"done\","
            "\"summary\":\"# Nota\\r\\n- item\",\"summary_backend\":\"local\","
            "\"title\":\"Reunião \\\"A\\\\B\\\"\\n\\t\\u0001\\u001f/é\"}");
}

// The text writer does not go through the JSON value, as its key order shows, so the rule for
// non-finite numbers needs its own check here.
TEST(SessionRecordForms, NonFiniteNumbersAreWrittenAsNull) {
  SessionRecord r = full_record();
  r.started_at = std::numeric_limits<double>::infinity();
  r.duration_seconds = std::numeric_limits<double>::quiet_NaN();
  std::string out;
  serialize_session_meta(r, out);
  EXPECT_NE(out.find("\"started_at\":null,\"ended_at\":1709634423.0,\"duration_seconds\":null,"),
            std::string::npos)
      << out;
}

TEST(SessionRecordForms, StateNamesRoundTrip) {
  // The list is written out by hand; a new state is not covered until it is added here.
  for (SessionState s : {SessionState::Idle, SessionState::Recording, SessionState::Processing,
                         SessionState::Done, SessionState::Error}) {
    EXPECT_EQ(session_state_to_value(s).get<std::string>(), session_state_name(s));
    SessionRecord r = full_record();
    r.state = s;
    auto back = parse_session_record(session_record_to_json(r));
    ASSERT_TRUE(back.ok()) << back.error().full_text();
    EXPECT_EQ(*back, r);
  }
}

TEST(SessionRecordReading, MinimalRecordTakesDefaultsAndWritesAllKeys) {
  // Only id, title, state and started_at are given, with blanks, tabs and line breaks around the
  // object. The other seven keys fall back to their defaults, and the integer start time is read
  // as a double.
  auto r = parse_session_record(
      " \t\r\n{\"id\": \"20230101-101010\", \"title\": \"\", \"state\": \"processing\", \"started_at\": 1700000000}\n ");
  ASSERT_TRUE(r.ok()) << r.error().full_text();
  EXPECT_EQ(r->id, "20230101-101010");
  EXPECT_EQ(r->state, SessionState::Processing);
  EXPECT_EQ(r->started_at, 1700000000.0);
  EXPECT_EQ(r->ended_at, std::nullopt);
  EXPECT_EQ(r->duration_seconds, 0.0);
  EXPECT_FALSE(r->has_summary);
  EXPECT_EQ(r->summary_backend, std::nullopt);
  EXPECT_EQ(r->summary, std::nullopt);
  EXPECT_EQ(r->error, std::nullopt);
  EXPECT_EQ(r->progress, "");
  EXPECT_EQ(session_record_to_json(*r),
            "{\n"
            "  \"id\": \"20230101-101010\",\n"
            "  \"title\": \"\",\n"
            "  \"state\": \"processing\",\n"
            "  \"started_at\": 1700000000.0,\n"
            "  \"ended_at\": null,\n"
            "  \"duration_seconds\": 0.0,\n"
            "  \"has_summary\": false,\n"
            "  \"summary_backend\": null,\n"
            "  \"summary\": null,\n"
            "  \"error\": null,\n"
            "  \"progress\": \"\"\n"
            "}");
}

TEST(SessionRecordReading, ExtraKeysOfAnyTypeAreSkippedAndNullsReadAsAbsent) {
  auto r = parse_session_record(
      R"({"future": {"a": [1, {"b": null}]}, "id": "x", "title": "t", "state": "error", "started_at": 1.5,
          "summary": null, "summary_backend": "kept", "error": "boom", "ended_at": null, "other": "Done"})");
  ASSERT_TRUE(r.ok()) << r.error().full_text();
  EXPECT_EQ(r->summary, std::nullopt);
  EXPECT_EQ(r->summary_backend, "kept");
  EXPECT_EQ(r->error, "boom");
  // Unknown keys are dropped, not carried along, so loading a record and saving it again loses
  // them.
  EXPECT_EQ(session_record_to_json(*r).find("future"), std::string::npos);
}

TEST(SessionRecordReading, ValueAndTextReadTheSame) {
  const SessionRecord r = full_record();
  auto back = session_record_from_value(session_record_to_value(r));
  ASSERT_TRUE(back.ok()) << back.error().full_text();
  EXPECT_EQ(*back, r);
  EXPECT_FALSE(session_record_from_value(Json::array()).ok());
}

// One broken input: a label for the failure output, the text to parse and the exact full error
// expected.
struct BadRecord {
  const char* name;
  const char* text;
  const char* error;
};

TEST(SessionRecordReading, ErrorsNameTheFaultAndWhereItIs) {
  const BadRecord cases[] = {
      {"missing id", R"({"title": "t", "state": "done", "started_at": 1})", "missing field `id` at line 1 column 48"},
      {"missing started_at", "{\"id\": \"x\",\n\"title\": \"t\",\n\"state\": \"done\"\n}", "missing field `started_at` at line 4 column 1"},
      {"duplicate title", R"({"id": "x", "title": "a", "title": "b", "state": "done", "started_at": 1})", "duplicate field `title` at line 1 column 33"},
      {"state in wrong case", R"({"id": "x", "title": "t", "state": "Done", "started_at": 1})", "unknown variant `Done`, expected one of `idle`, `recording`, `processing`, `done`, `error` at line 1 column 41"},
      {"state as a number", R"({"id": "x", "title": "t", "state": 3, "started_at": 1})", "expected value at line 1 column 36"},
      {"started_at as text", R"({"id": "x", "title": "t", "state": "done", "started_at": "1"})", "invalid type: string \"1\", expected f64 at line 1 column 60"},
      {"title null", R"({"id": "x", "title": null, "state": "done", "started_at": 1})", "invalid type: null, expected a string at line 1 column 25"},
      {"has_summary as number", R"({"id": "x", "title": "t", "state": "done", "started_at": 1, "has_summary": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 76"},
      {"trailing text", R"({"id": "x", "title": "t", "state": "done", "started_at": 1} x)", "trailing characters at line 1 column 61"},
      {"two objects", R"({"id": "x", "title": "t", "state": "done", "started_at": 1}{})", "trailing characters at line 1 column 60"},
      {"an array", R"([1, 2])", "invalid type: sequence, expected struct SessionRecord at line 1 column 0"},
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
  };
  for (const BadRecord& c : cases) {
    auto r = parse_session_record(c.text);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().full_text(), c.error) << c.name;
  }
}

// ---- Meeting ids -------------------------------------------------------------

std::chrono::system_clock::time_point local_time(int y, int mo, int d, int h, int mi, int s, int ms) {
  // Builds the instant from local calendar fields, so the ids, which also use local time, can be
  // compared with fixed text whatever the machine's time zone.
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A negative value makes mktime work out whether daylight saving applies; 0 would shift summer
  // dates by an hour in zones that use it.
  tm.tm_isdst = -1;
  // mktime yields whole seconds only, so the milliseconds are added afterwards.
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

TEST(SessionIds, LocalTimeWithThreeDigitMilliseconds) {
  // Fields are padded with zeros to a fixed width: 42 milliseconds become 042. Without the
  // padding, ids would not sort by time as text.
  EXPECT_EQ(session_id_at(local_time(2024, 3, 5, 9, 7, 3, 42)), "20240305-090703-042");
  EXPECT_EQ(session_id_at(local_time(2024, 12, 31, 23, 59, 59, 0)), "20241231-235959-000");
  EXPECT_EQ(session_id_at(local_time(2024, 1, 1, 0, 0, 0, 999)), "20240101-000000-999");
  // Microseconds never round up into the next millisecond.
  EXPECT_EQ(session_id_at(local_time(2024, 1, 1, 0, 0, 0, 5) + std::chrono::microseconds(999)),
            "20240101-000000-005");

  const std::string id = new_session_id();
  // Eight date digits, a dash, six time digits, a dash and three millisecond digits make 19
  // characters, with the dashes at index 8 and 15. The current time is used, so only the shape can
  // be checked.
  ASSERT_EQ(id.size(), 19u) << id;
  EXPECT_EQ(id[8], '-');
  EXPECT_EQ(id[15], '-');
  EXPECT_TRUE(is_plain_session_id(id));
}

TEST(SessionIds, PlainIdsAreOneFileNameComponent) {
  // The rule is about safe characters, not the timestamp shape: an id without milliseconds, a
  // single letter and a non-ASCII letter are accepted too.
  for (std::string_view good : {"20240305-090703-042", "20240305-090703", "a", "é"}) {
    EXPECT_TRUE(is_plain_session_id(good)) << good;
  }
  using namespace std::string_literals;
  // A dot would let an id reach another meeting's companion files
  // ("X.private" + ".md" is the private notes of X).
  for (const std::string& bad : {""s, "."s, ".."s, "a/b"s, "/abs"s, "a\\b"s, "c:x"s, "a\0b"s, "a\nb"s,
                                 "\x1f"s, "\x7f"s, "..."s, "a.b"s, "X.private"s, "X.participants"s, ".hidden"s}) {
    // The list holds std::string values built with the s suffix because one entry contains a NUL
    // byte. As a plain C string it would end there and arrive as "a", which is a valid id, and the
    // check would fail.
    EXPECT_FALSE(is_plain_session_id(bad)) << bad;
  }
}

}  // namespace
}  // namespace orlavine::session
