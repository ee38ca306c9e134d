// What the generated documents need to know about the program's command words, read
// from the catalogue, the built-in table and the fixed help text: the man page and the
// shell completions keep no list of commands or flags of their own.
#pragma once

#include <string>
#include <string_view>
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
  // The values the description names as choices ("start (...) or verify (...)" gives
  // start and verify); empty when it names none.
  std::vector<std::string> values = {};
};

// A command word: a catalogue command or a built-in.
struct commandView {
  std::string name = {};
  std::string brief = {};  // its row of the top-level help's command list
  std::vector<flagView> flags = {};
  const brindlecove::command* record = nullptr;  // null for a built-in
};

// Every command word, catalogue commands first, in the order of the top-level help.
std::vector<commandView> commandWords();

// The flags given before the command word.
std::vector<flagView> globalFlagViews();

// The choices a flag description lists: the words of a list like "a, b, or c" or
// "a (...) or b (...)", or of "(e.g. a, b, c)", after an em dash or a colon when the
// list comes last. Every listed value is one lower-case word; a description whose list
// holds anything else (a sentence, a placeholder like YYYY-MM-DD) names none.
std::vector<std::string> listedValues(std::string_view desc);

// The words of all command names, separated by single spaces.
std::string joinedNames(const std::vector<commandView>& words);

}  // namespace docgen
