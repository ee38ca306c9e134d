#include "tools/docgen/man_page.h"

#include <cctype>
#include <sstream>

#include "cmd/commands.h"
#include "cmd/main.h"
#include "tools/docgen/catalogue_view.h"

namespace docgen {

namespace {

constexpr std::string_view kEmDash = "\u2014";

// Text as roff shows it literally: backslashes escaped, an em dash by name, and a line
// that would start with a control character made safe. Hyphens stay hyphens; option
// names go through option() to become minus signs.
std::string roff(std::string_view text) {
  std::string out;
  bool lineStart = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i).starts_with(kEmDash)) {
      out += "\\(em";
      i += kEmDash.size() - 1;
      lineStart = false;
      continue;
    }
    const char c = text[i];
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      // "--flag" inside a description is an option name.
      out += "\\-\\-";
      ++i;
    } else {
      out += c;
    }
    lineStart = c == '\n';
  }
  return out;
}

std::string option(std::string_view name) { return "\\fB\\-\\-" + roff(name) + "\\fR"; }

std::string flagHeading(const flagView& f) {
  std::string heading = option(f.name);
  if (!f.placeholder.empty()) heading += " \\fI" + roff(f.placeholder) + "\\fR";
  return heading;
}

// The examples of a command, one per line, without their indentation.
void writeExamples(std::ostream& page, std::string_view examples) {
  page << ".PP\nExamples:\n.RS\n.nf\n";
  std::istringstream lines{std::string(examples)};
  for (std::string line; std::getline(lines, line);) {
    page << roff(line.substr(line.find_first_not_of(' '))) << "\n";
  }
  page << ".fi\n.RE\n";
}

// "--action a or b", or "--action a, b or c".
std::string actionList(const std::vector<std::string>& actions) {
  std::string list = option("action") + " ";
  for (std::size_t i = 0; i < actions.size(); ++i) {
    if (i > 0) list += i + 1 == actions.size() ? " or " : ", ";
    list += roff(actions[i]);
  }
  return list;
}

// Which token the command needs, and what a run does at the service besides answering.
void writeCommandFacts(std::ostream& page, const brindlecove::command& c) {
  page << ".PP\n";
  if (c.tokens.empty()) {
    page << "Needs no token.";
  } else {
    std::string kinds;
    for (const std::string_view prefix : c.tokens) {
      kinds += (kinds.empty() ? "" : " or ") + roff(prefix);
    }
    // "an ap_" as it is read aloud, "a bc_".
    page << "Needs " << (c.tokens.front().starts_with('a') ? "an " : "a ") << kinds << " token.";
  }
  if (!c.changesState) {
    page << " Changes nothing at the service.";
  } else if (c.readOnlyActions.empty()) {
    page << " Changes state at the service.";
  } else {
    page << " Changes state at the service, except with " << actionList(c.readOnlyActions)
         << " or without " << option("action") << ".";
  }
  if (c.showsSecret) {
    page << " May show a secret that the service shows only once";
    if (!c.secretActions.empty()) page << " (with " << actionList(c.secretActions) << ")";
    page << ".";
  }
}

void writeCommand(std::ostream& page, const commandView& word) {
  const brindlecove::command& c = *word.record;
  page << ".SS " << roff(c.name) << "\n" << roff(c.summary) << "\n";
  writeCommandFacts(page, c);
  if (c.tool != c.name) page << " Calls the tool \\fB" << roff(c.tool) << "\\fR.";
  page << "\n.PP\n.B " << roff(c.usageLine().substr(0, c.usageLine().find(' '))) << "\n"
       << roff(c.usageLine().substr(c.usageLine().find(' ') + 1)) << "\n";
  for (const flagView& f : word.flags) {
    page << ".TP\n" << flagHeading(f) << "\n" << roff(f.desc);
    if (f.required) page << " (required)";
    if (f.repeatable) page << ". Values that read as JSON keep their type.";
    page << "\n";
  }
  if (!c.examples.empty()) writeExamples(page, c.examples);
}

constexpr std::string_view kDescription = R"roff(.SH DESCRIPTION
.B brindlecove
calls the tools of the Brindle Cove publisher service from the command line: every
command below calls one tool on the service's MCP endpoint and prints what the tool
returned.
Its users are website publishers and the software agents that act for them.
.PP
A tool's text goes to standard output; with \fB\-\-json\fR the whole result envelope is
printed as indented JSON instead.
Failure messages go to standard error.
A result that the tool flags as an error is printed on standard error (or, with
\fB\-\-json\fR, as the envelope on standard output) and gives exit status 1.
.PP
Flags are written with one or two dashes, and their values follow as the next argument or
after an equals sign (\fB\-\-site=https://example.com\fR).
Global flags come before the command word, the command's flags after it.
Every command also takes \fB\-h\fR or \fB\-\-help\fR, which prints its help.
)roff";

// What the manual says of each built-in under its heading: the synopsis and the
// description, longer than its help text. The headings and their order come from the
// built-in table.
struct builtinManual {
  std::string_view name;
  std::string_view roff;
};
constexpr builtinManual kBuiltinManuals[] = {
    {"help", R"roff(.B brindlecove help
.RI [ command ]
.PP
Prints the overview of all commands, or the help of one command, on standard output.
)roff"},
    {"login", R"roff(.B brindlecove login
.I token
.br
.B brindlecove login \-
.PP
Validates a publisher token with the service (through the \fBchecklist\fR tool) and saves
it in the login file (see \fBFILES\fR), for the commands that need a token.
.PP
With \fB\-\fR in place of the token, the token is read from standard input (its first
line, with surrounding white space removed), which keeps it out of the shell's history and
out of process listings.
The line may be up to 64 KiB long; a longer one is a usage error.
When standard input is a terminal, \fBlogin \-\fR asks "Paste your token: " on standard
error and does not show what is typed or pasted.
Stopped at the prompt with Ctrl-Z, it gives the terminal back with echo on, and asks again
with echo off when continued.
A token that begins with a dash is given after \fB\-\-\fR.
.PP
\fBlogin\fR uses neither \fB\-\-token\fR nor \fBBRINDLECOVE_TOKEN\fR, and always prints
plain text.
)roff"},
    {"logout", R"roff(.B brindlecove logout
.PP
Removes the login file.
The token stays valid at the service.
)roff"},
    {"version", R"roff(.B brindlecove version
.PP
Prints the program's version.
)roff"},
};

constexpr std::string_view kEnvironmentAndFiles = R"roff(.SH ENVIRONMENT
.TP
.B BRINDLECOVE_DEBUG
When \fB1\fR, one line per HTTP exchange on standard error, and nothing else changes:
method, URL, JSON-RPC method, status, session id, \fBBearer ***\fR in place of the token,
whether the connection was new or reused, the proxy, and the times of name lookup,
connect, TLS, first byte and the whole exchange.
.TP
.B BRINDLECOVE_TOKEN
The token, when \fB\-\-token\fR is not given.
It takes precedence over the login file.
.TP
.B BRINDLECOVE_URL
The service origin, an http or https URL, possibly with a path prefix (default
\fB{origin}\fR).
The MCP endpoint is the origin followed by \fB/mcp\fR.
.TP
.B HOME
The home directory, where the login file lives.
On Windows it is \fBUSERPROFILE\fR.
.TP
.BR HTTP_PROXY ", " HTTPS_PROXY ", " NO_PROXY
The proxy for plain and TLS connections, and the hosts reached without one (also in lower
case).
.TP
.BR SSL_CERT_FILE ", " SSL_CERT_DIR
A file or directory of CA certificates to trust instead of the system's, for example to
reach a service behind a private CA.
.TP
.B TERM
A terminal named \fBdumb\fR gets no progress spinner.
The spinner appears only on a terminal, while a call takes longer than a second, and is
erased before anything else is printed; it uses no colour, so \fBNO_COLOR\fR has nothing to
change.
.SH FILES
.TP
.I ~/.config/brindlecove/config.json
The saved login: a JSON object with the single key \fBtoken\fR, readable by its owner only
(mode 0600), written by \fBlogin\fR and removed by \fBlogout\fR.
It must be a regular file, or a link to one; anything else in its place is refused.
As with ssh's keys, it is also refused when it or its directory belongs to another user,
or when its group or everyone may write to either; the message says how to put it right,
and \fBlogin\fR does not save into such a directory.
The token comes from \fB\-\-token\fR first, then \fBBRINDLECOVE_TOKEN\fR, then this file.
)roff";

// After the exit codes of the table.
constexpr std::string_view kAfterExitCodes =
    R"roff(A signal after the tool has answered only ends the wait for the session to close: the
answer is printed, and the exit status is the answer's own.
.SH EXAMPLES
Apply as a publisher, then save the application token it returns without it showing in the
shell's history:
.PP
.RS
.nf
brindlecove apply \-\-site https://example.com \-\-email you@example.com \e
    \-\-publisher\-name "Jane Doe" \-\-agent\-name "My Agent"
brindlecove login \-
.fi
.RE
.PP
Read a token from a file, and print a report as JSON for a program to read:
.PP
.RS
.nf
brindlecove login \- < token.txt
brindlecove \-\-json reporting \-\-action earnings_history \e
    \-\-start 2026\-07\-01 \-\-end 2026\-07\-30
.fi
.RE
.PP
Pass settings a command has no flag for, as key=value pairs:
.PP
.RS
.nf
brindlecove ad\-settings \-\-resource anchor \-\-action update \e
    \-\-param enabled=true \-\-param position=bottom
.fi
.RE
.SH SEE ALSO
.BR curl (1)
.PP
The service's own guide: {origin}/cli
)roff";

std::string_view builtinManualOf(std::string_view name) {
  for (const builtinManual& manual : kBuiltinManuals) {
    if (manual.name == name) return manual.roff;
  }
  return {};
}

std::string withOrigin(std::string_view text) {
  std::string filled(text);
  for (std::size_t at; (at = filled.find("{origin}")) != std::string::npos;) {
    filled.replace(at, 8, brindlecove::defaultOrigin);
  }
  return filled;
}

// Breaks text lines longer than 80 bytes at a space, as man page sources keep them; the
// reader's man fills the text again. Lines inside .nf blocks are shown as they are and
// stay whole.
std::string wrapped(std::string_view page) {
  constexpr std::size_t kWidth = 80;
  std::string out;
  bool filling = true;
  std::istringstream lines{std::string(page)};
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(".nf")) filling = false;
    if (line.starts_with(".fi")) filling = true;
    while (filling && !line.starts_with('.') && line.size() > kWidth) {
      const auto space = line.rfind(' ', kWidth);
      if (space == std::string::npos || space == 0) break;
      std::string rest = line.substr(space + 1);
      out += line.substr(0, space) + "\n";
      if (rest.starts_with('.') || rest.starts_with('\'')) rest.insert(0, "\\&");
      line = std::move(rest);
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace

std::string manPage(std::string_view date, std::string_view version) {
  std::ostringstream page;
  page << ".\\\" Generated from the command catalogue by brindlecove-docgen; do not edit.\n"
       << ".TH BRINDLECOVE 1 " << date << " \"brindlecove " << roff(version)
       << "\" \"User Commands\"\n"
       << ".SH NAME\nbrindlecove \\- the Brindle Cove command-line client\n"
       << ".SH SYNOPSIS\n.B brindlecove\n";
  for (const flagView& f : globalFlagViews()) page << "[" << flagHeading(f) << "]\n";
  page << ".I command\n.RI [ flags ]\n" << kDescription << ".SH GLOBAL FLAGS\n";
  for (const flagView& f : globalFlagViews()) {
    page << ".TP\n" << flagHeading(f) << "\n" << roff(f.desc) << "\n";
  }
  page << ".SH COMMANDS\n";
  for (const commandView& word : commandWords()) {
    if (word.record != nullptr) writeCommand(page, word);
  }
  page << ".SH BUILT-IN COMMANDS\n";
  for (const brindlecove::builtinCommand& builtin : brindlecove::builtinCommands()) {
    page << ".SS " << roff(builtin.name) << "\n" << builtinManualOf(builtin.name);
  }
  page << withOrigin(kEnvironmentAndFiles) << ".SH EXIT STATUS\n";
  for (const brindlecove::exitCodeDef& e : brindlecove::exitCodes()) {
    std::string meaning(e.meaning);
    meaning[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(meaning[0])));
    page << ".TP\n.B " << e.code << "\n" << roff(meaning) << ".\n";
  }
  page << ".PP\n" << withOrigin(kAfterExitCodes);
  return wrapped(page.str());
}

}  // namespace docgen
