// Flag sets: named groups of command-line flags that share one syntax and one set
// of messages.
//
// Syntax: "-name" and "--name" mean the same; "-name=value" attaches a value; a
// flag that takes a value otherwise takes the next argument, whatever it is; a
// boolean flag never does. Parsing stops at the first argument that is "-" or does
// not begin with "-" (it stays positional), or after "--" (which is consumed).
// "-h" and "-help", when not defined, ask for help.
//
// A flag set never exits and never decides what a failure means: parse() writes the
// message and the usage to the set's output and returns the error.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace flag {

// The setter behind a flag. set() is called once per occurrence, in command-line
// order; its error message becomes the %v of "invalid value %q for flag -%s: %v".
class Value {
 public:
  virtual ~Value();
  virtual base::Status set(std::string_view text) = 0;
  virtual std::string string() const = 0;
  // A boolean flag is set to true when written without a value and never takes the
  // next argument.
  virtual bool isBool() const { return false; }
};

class FlagSet {
 public:
  // `output` receives failure messages and the default usage; nullptr discards them.
  // The stream must outlive the set.
  FlagSet(std::string name, std::ostream* output);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Define flags. The targets must outlive the set; names must be unique.
  void boolVar(bool* target, std::string name, std::string usage);
  void stringVar(std::string* target, std::string name, std::string usage);
  void var(Value* value, std::string name, std::string usage);

  // Replaces the default usage ("Usage of <name>:\n" and a line per flag).
  void setUsage(std::function<void()> usage);
  // Writes the usage through the callback.
  void usage() const;

  // Parses `args` (the arguments after the command word or program name). On a
  // failure the message and "\n" go to the output, then the usage; the returned
  // error's message is the message alone. A help request produces only the usage and
  // returns an error of kind base::ErrorKind::helpRequested.
  base::Status parse(std::span<const std::string> args);

  // The positional arguments left after parse().
  std::span<const std::string> args() const { return positional_; }

 private:
  struct Flag {
    std::string name;
    std::string usage;
    std::unique_ptr<Value> owned;  // set for boolVar and stringVar
    Value* value;
  };

  void define(std::unique_ptr<Value> owned, Value* value, std::string name, std::string usage);
  const Flag* find(std::string_view name) const;
  // Parses the flag argument args[0]; returns how many arguments it used (1 or 2).
  base::Result<std::size_t> parseFlag(std::span<const std::string> args);
  base::Error fail(std::string message) const;
  void defaultUsage() const;

  std::string name_;
  std::ostream* output_;
  std::vector<Flag> flags_;
  std::function<void()> usage_;
  std::vector<std::string> positional_;
};

}  // namespace flag
