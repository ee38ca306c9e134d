// Object and Value: lookups, sorted views, comparison and a destructor that never
// recurses.
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "lib/json/json.h"

namespace json {

String::String(std::string text) {
  if (text.size() > kSizeByte) {
    setLarge(new std::string(std::move(text)));
  } else {
    setSmall(text);
  }
}

String::String(std::string_view text) {
  if (text.size() > kSizeByte) {
    setLarge(new std::string(text));
  } else {
    setSmall(text);
  }
}

void String::setSmall(std::string_view text) {
  if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
  bytes_[kSizeByte] = static_cast<char>(text.size());
}

String::String(String&& other) noexcept {
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  other.bytes_[kSizeByte] = 0;
}

String& String::operator=(const String& other) {
  if (this != &other) *this = String(other);
  return *this;
}

String& String::operator=(String&& other) noexcept {
  if (this != &other) {
    delete large();
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.bytes_[kSizeByte] = 0;
  }
  return *this;
}

std::string String::take() {
  std::string* text = large();
  std::string out = text ? std::move(*text) : std::string(view());
  *this = String();
  return out;
}

Object::Object(std::initializer_list<Member> members) {
  reserve(members.size());
  for (const Member& m : members) append(m.first, m.second);
}

Object::Object(const Object& other) {
  reserve(other.size_);
  for (const Member& m : other.members()) append(m.first, m.second);
}

Object::Object(Object&& other) noexcept
    : members_(std::move(other.members_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Object& Object::operator=(Object other) noexcept {
  std::swap(members_, other.members_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  return *this;
}

Object::~Object() = default;

void Object::reserve(std::size_t n) {
  if (n <= capacity_) return;
  auto grown = std::make_unique<Member[]>(n);
  std::move(members_.get(), members_.get() + size_, grown.get());
  members_ = std::move(grown);
  capacity_ = static_cast<std::uint32_t>(n);
}

const Value* Object::find(std::string_view key) const {
  for (std::size_t i = size_; i > 0; --i) {
    if (members_[i - 1].first == key) return &members_[i - 1].second;
  }
  return nullptr;
}

Value* Object::find(std::string_view key) {
  return const_cast<Value*>(std::as_const(*this).find(key));
}

void Object::set(String key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  append(std::move(key), std::move(value));
}

void Object::append(String key, Value value) {
  if (size_ == capacity_) reserve(std::max<std::size_t>(4, std::size_t{capacity_} * 2));
  Member& slot = members_[size_++];
  slot.first = std::move(key);
  slot.second = std::move(value);
}

namespace {

// Keys mostly differ in their first byte; comparing it inline saves a memcmp call.
bool keyLess(const Object::Member* a, const Object::Member* b) {
  const std::string_view x = a->first.view();
  const std::string_view y = b->first.view();
  if (!x.empty() && !y.empty() && x[0] != y[0]) {
    return static_cast<unsigned char>(x[0]) < static_cast<unsigned char>(y[0]);
  }
  return x < y;
}

// Sorts by key and keeps members of a repeated key in document order. Objects are
// mostly small and often nearly in order, where insertion sort (stable by nature) is
// fastest; larger ones use std::sort with the members' addresses, which follow
// document order, to break ties.
void stableSortByKey(std::vector<const Object::Member*>& members) {
  constexpr std::size_t kInsertionSortLimit = 32;
  if (members.size() > kInsertionSortLimit) {
    std::sort(members.begin(), members.end(), [](const Object::Member* a, const Object::Member* b) {
      return keyLess(a, b) || (!keyLess(b, a) && std::less<>()(a, b));
    });
    return;
  }
  for (std::size_t i = 1; i < members.size(); ++i) {
    const Object::Member* m = members[i];
    std::size_t j = i;
    for (; j > 0 && keyLess(m, members[j - 1]); --j) members[j] = members[j - 1];
    members[j] = m;
  }
}

}  // namespace

std::vector<const Object::Member*> Object::sorted() const {
  std::vector<const Member*> out;
  out.reserve(size_);
  for (const Member& m : members()) out.push_back(&m);
  stableSortByKey(out);
  // Of each run of equal keys only the last, the one that counts, is kept.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const bool lastOfItsKey = i + 1 == out.size() || out[i]->first != out[i + 1]->first;
    if (lastOfItsKey) out[kept++] = out[i];
  }
  out.resize(kept);
  return out;
}

namespace {

// Only a non-empty container can lead deeper; moved-from containers are empty.
bool holdsContainer(const Value& v) {
  if (v.isObject()) return !v.asObject().empty();
  return v.isArray() && !v.asArray().empty();
}

bool hasContainerChild(const Value& v) {
  if (v.isArray()) return std::ranges::any_of(v.asArray(), holdsContainer);
  if (v.isObject()) {
    return std::ranges::any_of(v.asObject().members(),
                               [](const Object::Member& m) { return holdsContainer(m.second); });
  }
  return false;
}

// The reader and copier fill objects they have just made; members() is const only to
// keep callers from breaking an object's invariants, which a value slot cannot.
Value& slotOf(const Object::Member& m) { return const_cast<Value&>(m.second); }

// Moves the array and object children of `v` onto `pending`, leaving `v` with leaves
// only (moved-from containers are empty), so destroying `v` recurses no further.
void moveContainerChildren(Value& v, std::vector<Value>& pending) {
  if (v.isArray()) {
    for (Value& child : v.asArray()) {
      if (holdsContainer(child)) pending.push_back(std::move(child));
    }
  } else if (v.isObject()) {
    for (const Object::Member& m : v.asObject().members()) {
      Value& child = slotOf(m);
      if (holdsContainer(child)) pending.push_back(std::move(child));
    }
  }
}

using CopyPairs = std::vector<std::pair<const Value*, Value*>>;

// Makes `to` a copy of `from` one level deep: a container gets as many null children as
// `from` has, and each pair of children is queued for the caller to copy in turn.
void copyTopQueueChildren(const Value& from, Value& to, CopyPairs& pending) {
  if (from.isArray()) {
    to = Array(from.asArray().size());
    for (std::size_t i = 0; i < from.asArray().size(); ++i) {
      pending.emplace_back(&from.asArray()[i], &to.asArray()[i]);
    }
  } else if (from.isObject()) {
    Object object;
    object.reserve(from.asObject().members().size());
    for (const Object::Member& m : from.asObject().members()) object.append(m.first, nullptr);
    to = std::move(object);
    const auto& source = from.asObject().members();
    const auto& target = to.asObject().members();
    for (std::size_t i = 0; i < source.size(); ++i) {
      pending.emplace_back(&source[i].second, &slotOf(target[i]));
    }
  } else {
    to = from;  // a scalar: no recursion
  }
}

// How many nested copies or teardowns may be running on this thread. Ordinary documents
// are copied and torn down by plain recursion, which is fastest; past this depth an
// explicit stack takes over, so the call stack stays small however deep the value is.
constexpr int kRecursionLimit = 64;
thread_local int recursionDepth = 0;

}  // namespace

Value::Value(const Value& other) {
  if (!holdsContainer(other) || recursionDepth < kRecursionLimit) {
    ++recursionDepth;
    v_ = other.v_;  // copies the children here, one level deeper
    --recursionDepth;
    return;
  }
  CopyPairs pending;
  copyTopQueueChildren(other, *this, pending);
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    copyTopQueueChildren(*from, *to, pending);
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

Value::~Value() {
  if (!holdsContainer(*this)) return;
  if (recursionDepth < kRecursionLimit) {
    ++recursionDepth;
    v_.emplace<std::monostate>();  // destroys the children here, one level deeper
    --recursionDepth;
    return;
  }
  if (!hasContainerChild(*this)) return;
  std::vector<Value> pending;
  moveContainerChildren(*this, pending);
  while (!pending.empty()) {
    Value next = std::move(pending.back());
    pending.pop_back();
    moveContainerChildren(next, pending);
  }
}

std::optional<std::int64_t> Value::asInt64() const {
  if (!isNumber()) return std::nullopt;
  const Number& n = std::get<Number>(v_);
  if (n.exact != Number::kNone) return n.exact;
  // 2^63 is exactly representable; every whole double below it fits.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (n.value >= -kTwoTo63 && n.value < kTwoTo63 && std::trunc(n.value) == n.value) {
    return static_cast<std::int64_t>(n.value);
  }
  return std::nullopt;
}

Value Value::number(double value, std::optional<std::int64_t> exact) {
  Value v;
  v.v_ = Number{value, exact.value_or(Number::kNone)};
  return v;
}

namespace {

using ValuePairs = std::vector<std::pair<const Value*, const Value*>>;

// Compares the members' keys (as sorted() gives them) and queues their values.
bool sameKeysQueueValues(const Object& a, const Object& b, ValuePairs& pending) {
  const auto left = a.sorted();
  const auto right = b.sorted();
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i]->first != right[i]->first) return false;
    pending.emplace_back(&left[i]->second, &right[i]->second);
  }
  return true;
}

// Compares a and b one level deep; children that still need comparing are queued.
bool sameAtTopQueueChildren(const Value& a, const Value& b, ValuePairs& pending) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::Type::null:
      return true;
    case Value::Type::boolean:
      return a.asBool() == b.asBool();
    case Value::Type::number:
      return a.asNumber() == b.asNumber();
    case Value::Type::string:
      return a.asString() == b.asString();
    case Value::Type::array:
      if (a.asArray().size() != b.asArray().size()) return false;
      for (std::size_t i = 0; i < a.asArray().size(); ++i) {
        pending.emplace_back(&a.asArray()[i], &b.asArray()[i]);
      }
      return true;
    case Value::Type::object:
      return sameKeysQueueValues(a.asObject(), b.asObject(), pending);
  }
  return false;
}

bool allQueuedPairsEqual(ValuePairs& pending) {
  while (!pending.empty()) {
    const auto [a, b] = pending.back();
    pending.pop_back();
    if (!sameAtTopQueueChildren(*a, *b, pending)) return false;
  }
  return true;
}

}  // namespace

bool operator==(const Object& a, const Object& b) {
  ValuePairs pending;
  return sameKeysQueueValues(a, b, pending) && allQueuedPairsEqual(pending);
}

bool operator==(const Value& a, const Value& b) {
  ValuePairs pending;
  pending.emplace_back(&a, &b);
  return allQueuedPairsEqual(pending);
}

std::string_view describeType(Value::Type type) {
  switch (type) {
    case Value::Type::null:
      return "null";
    case Value::Type::boolean:
      return "a boolean";
    case Value::Type::number:
      return "a number";
    case Value::Type::string:
      return "a string";
    case Value::Type::array:
      return "an array";
    case Value::Type::object:
      return "an object";
  }
  return "a value";
}

}  // namespace json
