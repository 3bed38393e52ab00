// The percent-encode sets: each adds its own characters to the set it builds on.

#include <gtest/gtest.h>

#include <string>

#include "url/percent_encode.hpp"

namespace {

using shell::url::EncodeSet;

struct SetCase {
  const char* name;
  EncodeSet set;
  const char* encoded;  // the printable ASCII characters in the set
};

const SetCase kSetCases[] = {
    {"C0 control", EncodeSet::C0Control, ""},
    {"fragment", EncodeSet::Fragment, " \"<>`"},
    {"query", EncodeSet::Query, " \"#<>"},
    {"special-query", EncodeSet::SpecialQuery, " \"#'<>"},
    {"path", EncodeSet::Path, " \"#<>?^`{}"},
    {"userinfo", EncodeSet::Userinfo, " \"#/:;<=>?@[\\]^`{|}"},
    {"component", EncodeSet::Component, " \"#$%&+,/:;<=>?@[\\]^`{|}"},
    {"form-urlencoded", EncodeSet::FormUrlencoded, " !\"#$%&'()+,/:;<=>?@[\\]^`{|}~"},
};

TEST(EncodeSet, HoldsExactlyItsCharacters) {
  for (const SetCase& c : kSetCases) {
    SCOPED_TRACE(c.name);
    std::string in_set;
    for (int byte = 0x20; byte < 0x7F; ++byte) {
      if (shell::url::in_encode_set(static_cast<unsigned char>(byte), c.set)) {
        in_set.push_back(static_cast<char>(byte));
      }
    }
    EXPECT_EQ(in_set, c.encoded);
    for (int byte : {0x00, 0x1F, 0x7F, 0x80, 0xFF}) {
      EXPECT_TRUE(shell::url::in_encode_set(static_cast<unsigned char>(byte), c.set)) << byte;
    }
  }
}

TEST(EncodeSet, EncodesUtf8AndReplacesInvalidSequences) {
  std::string out;
  shell::url::append_percent_encoded(out, "Say what\xE2\x80\xBD \xF0\x9F\x92\xA9!",
                                     EncodeSet::Userinfo);
  EXPECT_EQ(out, "Say%20what%E2%80%BD%20%F0%9F%92%A9!");
  out.clear();
  // A lone continuation byte, a truncated sequence, a surrogate, and an overlong form.
  shell::url::append_percent_encoded(out, "\x80|\xE2\x82|\xED\xA0\x80|\xC0\xAF",
                                     EncodeSet::Path);
  EXPECT_EQ(out,
            "%EF%BF%BD|%EF%BF%BD|%EF%BF%BD%EF%BF%BD%EF%BF%BD|%EF%BF%BD%EF%BF%BD");
}

}  // namespace
