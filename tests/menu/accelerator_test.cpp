// Accelerator texts as pages write them, read into modifiers and a key.

#include <gtest/gtest.h>

#include "shell/menu.hpp"

namespace {

TEST(Accelerator, TextsReadIntoModifiersAndKey) {
  struct Case {
    const char* text;
    bool control, shift, alt, super;
    const char* key;
  };
  const Case cases[] = {
      {"CmdOrCtrl+Shift+N", true, true, false, false, "n"},
      {"ctrl+s", true, false, false, false, "s"},
      {"Alt+F4", false, false, true, false, "F4"},
      {"F5", false, false, false, false, "F5"},
      {"Super+Space", false, false, false, true, "space"},
      {"CommandOrControl+Plus", true, false, false, false, "plus"},
      {"Ctrl++", true, false, false, false, "plus"},
      {"Shift+Enter", false, true, false, false, "Return"},
      {"Option+ArrowUp", false, false, true, false, "Up"},
      {"Ctrl+=", true, false, false, false, "equal"},
      {"Ctrl+1", true, false, false, false, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = shell::parse_accelerator(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->control, c.control);
    EXPECT_EQ(parsed->shift, c.shift);
    EXPECT_EQ(parsed->alt, c.alt);
    EXPECT_EQ(parsed->super, c.super);
    EXPECT_EQ(parsed->key, c.key);
  }
}

TEST(Accelerator, WrongTextsAreRefused) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "invalid accelerator \"\": expected modifiers and one key, such as \"Ctrl+S\""},
      {"Ctrl+", "invalid accelerator \"Ctrl+\": no key after the last \"+\""},
      {"Ctrl+F25", "invalid accelerator \"Ctrl+F25\": unknown key \"F25\""},
      {"Hyper+K", "invalid accelerator \"Hyper+K\": unknown modifier \"Hyper\""},
      {"Ctrl+Shift+Banana", "invalid accelerator \"Ctrl+Shift+Banana\": unknown key \"Banana\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = shell::parse_accelerator(c.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), c.error);
  }
}

}  // namespace
