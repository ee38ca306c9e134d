// catalogue.json: the catalogue for software that drives the program. For each catalogue
// command, the tool it calls, whether it needs a token, its flags in command-line order
// with the tool-argument key each fills, and a JSON Schema (draft 2020-12) of the
// tool-arguments object those flags build. The built-ins are left out: they call no tool
// of their own and take no flags.
#pragma once

#include <string>
#include <string_view>

namespace docgen {

// The whole file, indented, ending in a newline; `version` is the program's.
std::string catalogueJson(std::string_view version);

}  // namespace docgen
