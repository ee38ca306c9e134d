// What the generated documents need to know about the program's command words, read
// from the fields of the catalogue's records and of the built-in table: the man page and
// the shell completions keep no list of commands or flags of their own, and read no
// prose to find one.
#pragma once

#include <string>
#include <vector>

#include "cmd/commands.h"

namespace docgen {

// A flag as the documents show it.
struct flagView {
  std::string name = {};         // without dashes
  std::string placeholder = {};  // empty for a switch
  std::string desc = {};
  bool required = false;
  bool repeatable = false;
  // The values a completion offers: the flag's fixed set, or the known values of an open one.
  std::vector<std::string> values = {};
};

// A command word: a catalogue command or a built-in.
struct commandView {
  std::string name = {};
  std::string brief = {};  // its row of the top-level help's command list
  std::vector<flagView> flags = {};
  const brindlecove::command* record = nullptr;  // null for a built-in
};

// A catalogue command as the documents show it, --param included.
commandView viewOf(const brindlecove::command& record);

// Every command word, catalogue commands first, then the built-ins.
std::vector<commandView> commandWords();

// The flags given before the command word.
std::vector<flagView> globalFlagViews();

// The words of all command names, separated by single spaces.
std::string joinedNames(const std::vector<commandView>& words);

}  // namespace docgen
