// brindlecove-docgen: writes the manual page, a shell completion script or catalogue.json,
// generated from the program's command catalogue, to a file. The build runs it; see
// tools/docgen/CMakeLists.txt.
//
//   brindlecove-docgen man OUTPUT DATE VERSION
//   brindlecove-docgen catalogue OUTPUT VERSION
//   brindlecove-docgen bash|zsh|fish|powershell OUTPUT
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "tools/docgen/catalogue_json.h"
#include "tools/docgen/completions.h"
#include "tools/docgen/man_page.h"

namespace {

constexpr std::string_view kUsage =
    "usage: brindlecove-docgen man OUTPUT DATE VERSION\n"
    "       brindlecove-docgen catalogue OUTPUT VERSION\n"
    "       brindlecove-docgen bash|zsh|fish|powershell OUTPUT\n";

bool generate(std::string_view kind, int argc, char** argv, std::string& text) {
  if (kind == "man" && argc == 5) {
    text = docgen::manPage(argv[3], argv[4]);
  } else if (kind == "catalogue" && argc == 4) {
    text = docgen::catalogueJson(argv[3]);
  } else if (argc != 3) {
    return false;
  } else if (kind == "bash") {
    text = docgen::bashCompletion();
  } else if (kind == "zsh") {
    text = docgen::zshCompletion();
  } else if (kind == "fish") {
    text = docgen::fishCompletion();
  } else if (kind == "powershell") {
    text = docgen::powershellCompletion();
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string text;
  if (argc < 3 || !generate(argv[1], argc, argv, text)) {
    std::cerr << kUsage;
    return 2;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "brindlecove-docgen: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
