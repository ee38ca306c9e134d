// Object and Value: lookups, sorted views, comparison and a destructor that never
// recurses.
#include <algorithm>
#include <cmath>
#include <utility>

#include "lib/json/json.h"

namespace json {

Object::Object(std::initializer_list<Member> members) : members_(members) {}

const Value* Object::find(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

Value* Object::find(std::string_view key) {
  return const_cast<Value*>(std::as_const(*this).find(key));
}

void Object::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  append(std::move(key), std::move(value));
}

void Object::append(std::string key, Value value) {
  members_.emplace_back(std::move(key), std::move(value));
}

namespace {

bool keyLess(const Object::Member* a, const Object::Member* b) { return a->first < b->first; }

// True when the keys are strictly increasing, the usual case for objects this program
// writes itself and for most documents it reads; such an object needs no sorting.
bool strictlyIncreasing(const std::vector<const Object::Member*>& members) {
  for (std::size_t i = 1; i < members.size(); ++i) {
    if (!(members[i - 1]->first < members[i]->first)) return false;
  }
  return true;
}

}  // namespace

std::vector<const Object::Member*> Object::sorted() const {
  std::vector<const Member*> out;
  out.reserve(members_.size());
  for (const Member& m : members_) out.push_back(&m);
  if (strictlyIncreasing(out)) return out;

  // A stable sort keeps a repeated key's members in document order, so the last of
  // each run of equal keys is the one that counts.
  std::stable_sort(out.begin(), out.end(), keyLess);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const bool lastOfItsKey = i + 1 == out.size() || out[i]->first != out[i + 1]->first;
    if (lastOfItsKey) out[kept++] = out[i];
  }
  out.resize(kept);
  return out;
}

bool operator==(const Object& a, const Object& b) {
  const auto left = a.sorted();
  const auto right = b.sorted();
  return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                    [](const Object::Member* x, const Object::Member* y) { return *x == *y; });
}

namespace {

// Only a non-empty container can lead deeper; moved-from containers are empty.
bool holdsContainer(const Value& v) {
  return (v.isArray() && !v.asArray().empty()) || (v.isObject() && !v.asObject().empty());
}

bool hasContainerChild(const Value& v) {
  if (v.isArray()) return std::ranges::any_of(v.asArray(), holdsContainer);
  if (v.isObject()) {
    return std::ranges::any_of(v.asObject().members(),
                               [](const Object::Member& m) { return holdsContainer(m.second); });
  }
  return false;
}

// Moves the array and object children of `v` onto `pending`, leaving `v` with leaves
// only (moved-from containers are empty), so destroying `v` recurses no further.
void moveContainerChildren(Value& v, std::vector<Value>& pending) {
  if (v.isArray()) {
    for (Value& child : v.asArray()) {
      if (holdsContainer(child)) pending.push_back(std::move(child));
    }
  } else if (v.isObject()) {
    // members() is const; the members themselves are ours to empty here.
    for (const Object::Member& m : v.asObject().members()) {
      Value& child = const_cast<Value&>(m.second);
      if (holdsContainer(child)) pending.push_back(std::move(child));
    }
  }
}

}  // namespace

// How many nested destructors may be running on this thread. Ordinary documents are
// torn down by plain recursion, which is fastest; past this depth the explicit stack
// takes over, so the call stack stays small however deep the value is.
constexpr int kRecursiveTeardownDepth = 64;
thread_local int teardownDepth = 0;

Value::~Value() {
  if (!holdsContainer(*this)) return;
  if (teardownDepth < kRecursiveTeardownDepth) {
    ++teardownDepth;
    v_.emplace<std::monostate>();  // destroys the children here, one level deeper
    --teardownDepth;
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
  if (n.exact) return n.exact;
  // 2^63 is exactly representable; every whole double below it fits.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (n.value >= -kTwoTo63 && n.value < kTwoTo63 && std::trunc(n.value) == n.value) {
    return static_cast<std::int64_t>(n.value);
  }
  return std::nullopt;
}

Value Value::number(double value, std::optional<std::int64_t> exact) {
  Value v;
  v.v_ = Number{value, exact};
  return v;
}

bool operator==(const Value& a, const Value& b) {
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
      return a.asArray() == b.asArray();
    case Value::Type::object:
      return a.asObject() == b.asObject();
  }
  return false;
}

}  // namespace json
