#include "lib/quoted_form.hpp"

#include <gtest/gtest.h>

namespace brindlewick {
namespace {

TEST(QuotedForm, EscapesWhatWouldBeAmbiguousOrInvisible) {
  struct {
    const char* name;
    std::string path;
    std::string quoted;
  } cases[] = {
      {"Plain", "/usr/share/brindlewick/audio/notification.mp3", "\"/usr/share/brindlewick/audio/notification.mp3\""},
      {"QuoteAndBackslash", "/a\"b\\c", "\"/a\\\"b\\\\c\""},
      {"SingleQuoteStays", "/it's", "\"/it's\""},
      {"LineBreaksAndTab", "/a\nb\rc\td", "\"/a\\nb\\rc\\td\""},
      {"ControlCharacters", "/a\x01\x7f", "\"/a\\u{1}\\u{7f}\""},
      {"PrintableNonAscii", "/caf\xc3\xa9/\xe6\x97\xa5", "\"/caf\xc3\xa9/\xe6\x97\xa5\""},
      {"CombiningMark", "/e\xcc\x81", "\"/e\\u{301}\""},
      {"NoBreakSpaceAndZeroWidthSpace", "/a\xc2\xa0" "b\xe2\x80\x8b", "\"/a\\u{a0}b\\u{200b}\""},
      {"InvalidUtf8Bytes", "/a\xff\xc3(", "\"/a\\xFF\\xC3(\""},
      {"TruncatedSequenceAtTheEnd", "/a\xe2\x82", "\"/a\\xE2\\x82\""},
      {"OverlongEncoding", "/\xc0\xaf", "\"/\\xC0\\xAF\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted_form(c.path, InvalidUtf8::AsHexBytes), c.quoted) << c.name;
  }
}

}  // namespace
}  // namespace brindlewick
