// The program's commands: every name the web interface may call, with the
// arguments it reads (key, type, whether optional), the way it runs, and the
// group whose file holds its body.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace orlavine::commands {

enum class ArgType {
  String,    // a JSON string
  Bool,      // true or false
  Integer,   // a non-negative JSON integer (no fraction, no sign, no wrap)
  Integer32, // the same, below 2^32
  Names,     // a JSON string equal to one of `names`
  TextMap,   // an object whose values are all strings
  Segments,  // an array of transcript segments
  Texts,     // an array of JSON strings
};

struct ArgDef {
  std::string_view key;  // exactly as the page sends it, camel case included
  ArgType type = ArgType::String;
  bool optional = false;  // missing and null both mean "not given"
  std::span<const std::string_view> names = {};
};

enum class Mode {
  Sync,   // runs on the delivering thread, in arrival order, short work only
  Async,  // moved to a detached task at once; the task replies when it ends
  // Synchronous work that reads what the library keeps, and so may wait for
  // the start's reading of it (or a rescan): run one at a time in arrival
  // order, as Sync, but on a thread of the dispatcher's own, so the window
  // thread (and every other command) never waits for the library.
  Library,
};

// Whose file registers the body; commands of a group arrive together.
enum class CommandGroup { Recording, Meetings, AudioStorage, Settings, System };

struct CommandDef {
  std::string_view name;
  std::span<const ArgDef> args;  // read in this order; the first failure ends the call
  Mode mode = Mode::Sync;
  CommandGroup group = CommandGroup::System;
};

inline constexpr std::size_t COMMAND_COUNT = 51;

// All of them, in the order of their groups.
std::span<const CommandDef> command_defs();

// The command named exactly `name` (bytes, letter case included), or null.
// Only names of the same length are compared.
const CommandDef* find_command(std::string_view name);

std::string_view group_name(CommandGroup group);

}  // namespace orlavine::commands
