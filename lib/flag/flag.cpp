/*
 * Matches command-line arguments against registered flags and stores their values through pointers
 * supplied by the caller. parse walks the arguments and hands each flag to parseFlag, which finds
 * its entry, passes the text to the Value behind it and reports how many arguments it used. Flags
 * have to be defined before parse runs, or their names are unknown to it. The first failure ends
 * the walk, and values stored by earlier flags stay in place.
 */
#include "lib/flag/flag.h"

#include <array>
#include <optional>
#include <ostream>
#include <utility>

#include "lib/base/text.h"

namespace flag {

Value::~Value() = default;

namespace {

constexpr std::array<std::string_view, 6> kTrueWords = {"1", "t", "T", "TRUE", "true", "True"};
constexpr std::array<std::string_view, 6> kFalseWords = {"0", "f", "F", "FALSE", "false", "False"};

bool isOneOf(std::string_view text, std::span<const std::string_view> words) {
  for (std::string_view word : words) {
    if (text == word) return true;
  }
  return false;
}

// The target is written only by a successful set(), so whatever it held beforehand serves as the
// default and survives a parse error.
class BoolValue : public Value {
 public:
  explicit BoolValue(bool* target) : target_(target) {}
  base::Status set(std::string_view text) override {
    if (isOneOf(text, kTrueWords)) {
      *target_ = true;
    } else if (isOneOf(text, kFalseWords)) {
      *target_ = false;
    } else {
      return std::unexpected(base::Error("parse error"));
    }
    return {};
  }
  std::string string() const override { return *target_ ? "true" : "false"; }
  bool isBool() const override { return true; }

 private:
  bool* target_;
};

class StringValue : public Value {
 public:
  explicit StringValue(std::string* target) : target_(target) {}
  base::Status set(std::string_view text) override {
    target_->assign(text);
    return {};
  }
  std::string string() const override { return *target_; }

 private:
  std::string* target_;
};

bool isHelpName(std::string_view name) { return name == "h" || name == "help"; }

}  // namespace

FlagSet::FlagSet(std::string name, std::ostream* output)
    : name_(std::move(name)), output_(output) {}

void FlagSet::boolVar(bool* target, std::string name, std::string usage) {
  auto value = std::make_unique<BoolValue>(target);
  // Taken before the move: inside the call to define, the arguments could be evaluated in either
  // order, and get() might then see an emptied pointer.
  Value* raw = value.get();
  define(std::move(value), raw, std::move(name), std::move(usage));
}

void FlagSet::stringVar(std::string* target, std::string name, std::string usage) {
  auto value = std::make_unique<StringValue>(target);
  Value* raw = value.get();
  define(std::move(value), raw, std::move(name), std::move(usage));
}

void FlagSet::var(Value* value, std::string name, std::string usage) {
  define(nullptr, value, std::move(name), std::move(usage));
}

void FlagSet::define(std::unique_ptr<Value> owned, Value* value, std::string name,
                     std::string usage) {
  // The raw pointer stays right when flags_ grows and moves its entries, since the Value itself
  // does not move.
  flags_.push_back(Flag{std::move(name), std::move(usage), std::move(owned), value});
}

void FlagSet::setUsage(std::function<void()> usage) { usage_ = std::move(usage); }

void FlagSet::usage() const {
  if (usage_) {
    usage_();
  } else {
    defaultUsage();
  }
}

void FlagSet::defaultUsage() const {
  if (output_ == nullptr) return;
  *output_ << "Usage of " << name_ << ":\n";
  for (const Flag& f : flags_) {
    *output_ << "  -" << f.name << "\t" << f.usage << "\n";
  }
}

// A linear search in order of definition; with a duplicate name the first entry would win.
const FlagSet::Flag* FlagSet::find(std::string_view name) const {
  for (const Flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

base::Error FlagSet::fail(std::string message) const {
  // A null output silences the message, but a callback given to setUsage still runs.
  if (output_ != nullptr) *output_ << message << "\n";
  usage();
  return base::Error(std::move(message));
}

base::Status FlagSet::parse(std::span<const std::string> args) {
  std::size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next];
    // The size test also lets parseFlag read arg[1] without a check of its own.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") {
      ++next;
      break;
    }
    auto used = parseFlag(args.subspan(next));
    if (!used) return std::unexpected(std::move(used.error()));
    next += *used;
  }
  // Replaces the result of an earlier parse; a failed parse returns above and leaves the old list.
  positional_.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return {};
}

base::Result<std::size_t> FlagSet::parseFlag(std::span<const std::string> args) {
  const std::string& arg = args[0];
  const std::size_t dashes = arg[1] == '-' ? 2 : 1;
  std::string_view name = std::string_view(arg).substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return std::unexpected(fail("bad flag syntax: " + arg));
  }

  // The name ends at the first "=" after its first character; the rest is the value.
  std::optional<std::string_view> attached;
  // "-o=a=b" gives the name "o" and the value "a=b"; "-o=" attaches an empty value, which is not
  // the same as none.
  if (const std::size_t eq = name.find('=', 1); eq != std::string_view::npos) {
    attached = name.substr(eq + 1);
    name = name.substr(0, eq);
  }

  const Flag* flag = find(name);
  if (flag == nullptr) {
    // Tested after the lookup, so a flag defined as "h" or "help" takes precedence.
    if (isHelpName(name)) {
      usage();
      return std::unexpected(base::Error("flag: help requested", base::ErrorKind::helpRequested));
    }
    return std::unexpected(fail("flag provided but not defined: -" + std::string(name)));
  }

  if (flag->value->isBool()) {
    // "-v false" therefore sets v to true, and "false" becomes the argument at which parse stops.
    if (!attached) attached = "true";
    if (auto set = flag->value->set(*attached); !set) {
      return std::unexpected(fail("invalid boolean value " + base::quote(*attached) + " for -" +
                                  std::string(name) + ": " + set.error().message()));
    }
    return 1;
  }

  std::size_t used = 1;
  if (!attached) {
    if (args.size() < 2) {
      return std::unexpected(fail("flag needs an argument: -" + std::string(name)));
    }
    // Taken without looking at it, so "-o --" stores "--" and parsing goes on after it.
    attached = args[1];
    used = 2;
  }
  if (auto set = flag->value->set(*attached); !set) {
    return std::unexpected(fail("invalid value " + base::quote(*attached) + " for flag -" +
                                std::string(name) + ": " + set.error().message()));
  }
  return used;
}

}  // namespace flag
