/*
 * Checks the base64 functions with two parameterized suites. One encodes bytes, compares the text
 * and decodes it back; the other feeds malformed text to the decoder and compares the whole error
 * message, so both the wording and the reported position are fixed by these cases.
 */
#include "lib/base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

struct RoundTripCase {
  // May contain NUL bytes; such cases pass an explicit length, because a string built from a bare
  // literal would end at the first NUL.
  std::string bytes;
  std::string encoded;
};

class Base64RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(Base64RoundTrip, EncodesAndDecodesBack) {
  const auto& [bytes, encoded] = GetParam();
  EXPECT_EQ(encodeBase64(bytesOf(bytes)), encoded);
  auto decoded = decodeBase64(encoded);
  // Must be an ASSERT: it leaves the test before the dereference below, which is undefined on an
  // error.
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(*decoded, bytesOf(bytes));
}

// RFC 4648's test vectors cover every amount of padding; the last cases need the
// characters "+" and "/" and bytes that are not text.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64RoundTrip,
                         testing::Values(RoundTripCase{"", ""}, RoundTripCase{"f", "Zg=="},
                                         RoundTripCase{"fo", "Zm8="}, RoundTripCase{"foo", "Zm9v"},
                                         RoundTripCase{"foob", "Zm9vYg=="},
                                         RoundTripCase{"fooba", "Zm9vYmE="},
                                         RoundTripCase{"foobar", "Zm9vYmFy"},
                                         RoundTripCase{std::string("\xfb\xff\x00", 3), "+/8A"},
                                         RoundTripCase{std::string("\x00\x00", 2), "AAA="}));

struct RejectCase {
  std::string text;
  // The full expected text, ending in the zero-based position.
  std::string message;
};

class Base64Reject : public testing::TestWithParam<RejectCase> {};

TEST_P(Base64Reject, NamesTheOffendingByte) {
  auto decoded = decodeBase64(GetParam().text);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message(), GetParam().message);
}

// Misplaced padding is reported at the "=" that comes too early: "Z===" has one digit, so byte 1,
// and "====" has none, so byte 0. In "Zg=A" the first "=" is acceptable and the "A" after it is
// the offender, byte 3.
INSTANTIATE_TEST_SUITE_P(
    Malformed, Base64Reject,
    testing::Values(RejectCase{"Zm9", "illegal base64 data at input byte 3"},    // unpadded
                    RejectCase{"Zm9vY", "illegal base64 data at input byte 5"},  // truncated
                    RejectCase{"Zm-v", "illegal base64 data at input byte 2"},   // URL alphabet
                    RejectCase{"Zm9v\nYg==", "illegal base64 data at input byte 4"},
                    RejectCase{"Zg==Zg==", "illegal base64 data at input byte 2"},  // pad inside
                    RejectCase{"Z===", "illegal base64 data at input byte 1"},
                    RejectCase{"Zg=A", "illegal base64 data at input byte 3"},
                    RejectCase{"====", "illegal base64 data at input byte 0"}));

}  // namespace
}  // namespace base
