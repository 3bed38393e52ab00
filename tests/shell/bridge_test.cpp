// The command bridge: which pages reach the program's handler, and what a page is answered.

#include <gtest/gtest.h>

#include "running_app.hpp"

namespace shell {
namespace {

using testing::RunningApp;

// The handler answers only "echo", with the call's JSON body; for any other name it returns false,
// which the bridge reports as not found.
Builder echo_builder() {
  Builder builder;
  builder.invoke_handler([](App&, Invoke& call) {
    if (call.command != "echo") return false;
    call.resolver.resolve(std::get<nlohmann::json>(call.body));
    return true;
  });
  return builder;
}

TEST(Bridge, LocalPagesReachTheHandlerAndGetItsAnswer) {
  RunningApp app(echo_builder());
  auto answer = app.backend->invoke_and_wait("main", "echo", nlohmann::json{{"a", 1}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, (nlohmann::json{{"a", 1}}));
  // A deeper path, a query and a fragment on the app's own origin still count as a local page.
  answer = app.backend->invoke_and_wait("main", "echo", nlohmann::json::object(), "https://app.example.org/deep/page?q=1#f");
  EXPECT_TRUE(answer.ok);
}

TEST(Bridge, UnknownCommandsAreNotFound) {
  RunningApp app(echo_builder());
  // Names are matched case-sensitively, so "Echo" is not found.
  auto answer = app.backend->invoke_and_wait("main", "Echo", nlohmann::json::object());
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Command Echo not found");
}

TEST(Bridge, RemotePagesAreRefusedBeforeTheHandler) {
  struct Case {
    const char* name;
    const char* url;
  };
  const Case cases[] = {
      {"plain http", "http://app.example.org/"},
      {"other port", "https://app.example.org:8443/"},
      {"subdomain", "https://evil.app.example.org/"},
      {"look-alike host", "https://app.example.org.evil.example/"},
      {"user info", "https://app.example.org@evil.example/"},
      {"about:blank", "about:blank"},
      {"data document", "data:text/html,hi"},
      {"no url", ""},
  };
  int handled = 0;
  Builder builder;
  builder.invoke_handler([&handled](App&, Invoke& call) {
    ++handled;
    call.resolver.resolve(nullptr);
    return true;
  });
  RunningApp app(std::move(builder));
  for (const auto& c : cases) {
    auto answer = app.backend->invoke_and_wait("main", "echo", nlohmann::json::object(), std::string(c.url));
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.value, "Command echo not allowed by ACL") << c.name;
  }
  EXPECT_EQ(handled, 0);
}

TEST(Bridge, NamesThatAreNotTextAreRefusedWhole) {
  using namespace std::string_literals;
  // Each name is refused whole, with one message, and the handler never runs; the event rows check
  // that a valid prefix does not help.
  const std::string names[] = {
      "echo\0junk"s,                  // a NUL: the name would end there further on
      "echo\xED\xB0\x80junk"s,         // a lone UTF-16 surrogate, encoded on its own
      "echo\xC3"s,                     // a sequence cut short
      "\xC0\xA5" "echo"s,              // an overlong form
      "plugin:event|emit\0"s,
      "plugin:event|emit\xED\xA0\x80"s,
  };
  int handled = 0;
  Builder builder;
  builder.invoke_handler([&handled](App&, Invoke& call) {
    ++handled;
    call.resolver.resolve(nullptr);
    return true;
  });
  RunningApp app(std::move(builder));
  for (const std::string& name : names) {
    auto answer = app.backend->invoke_and_wait("main", name, nlohmann::json::object());
    EXPECT_FALSE(answer.ok) << ::testing::PrintToString(name);
    EXPECT_EQ(answer.value, "the command name is not valid text") << ::testing::PrintToString(name);
  }
  EXPECT_EQ(handled, 0);
  // Text beyond ASCII is text: such a name goes on to the handler.
  auto answer = app.backend->invoke_and_wait("main", "grüße", nlohmann::json::object());
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(handled, 1);
}

TEST(Bridge, ServiceCommandsWithoutAPermissionSetAreRefused) {
  RunningApp app(echo_builder());
  // The default context grants no service command, so a plugin command is refused by the ACL
  // rather than reported as not found.
  auto answer = app.backend->invoke_and_wait("main", "plugin:window|close", nlohmann::json::object());
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Command plugin:window|close not allowed by ACL");
}

TEST(Bridge, ACallDroppedWithoutAnAnswerIsRejected) {
  Builder builder;
  // The handler claims the call but never answers; the page gets a rejection, and the call does
  // not hang.
  builder.invoke_handler([](App&, Invoke&) { return true; });
  RunningApp app(std::move(builder));
  auto answer = app.backend->invoke_and_wait("main", "anything", nlohmann::json::object());
  EXPECT_FALSE(answer.ok);
}

TEST(Bridge, AnswersFromWorkersReachThePage) {
  Builder builder;
  builder.invoke_handler([](App& app, Invoke& call) {
    // A copy of the resolver travels to a worker thread, and its answer still reaches the page.
    app.runtime().spawn([resolver = call.resolver] { resolver.resolve("from a worker"); });
    return true;
  });
  RunningApp app(std::move(builder));
  auto answer = app.backend->invoke_and_wait("main", "work", nlohmann::json::object());
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, "from a worker");
}

// A big answer given on the main thread is written elsewhere; the page still gets it whole and
// once, and the call counts as answered from the moment it was resolved.
TEST(Bridge, BigAnswersFromTheMainThreadArriveWholeAndOnce) {
  // 1 MiB of text and 100000 numbers; bad_text ends in byte 0xff, which is not valid UTF-8.
  nlohmann::json big_text = {{"text", std::string(size_t{1} << 20, 'x')}};
  nlohmann::json big_list = nlohmann::json::array();
  for (int i = 0; i < 100000; ++i) big_list.push_back(i);
  nlohmann::json bad_text = std::string(size_t{1} << 20, 'x') + "\xff";
  bool answered_at_once = false;
  Builder builder;
  builder.invoke_handler([&](App&, Invoke& call) {
    const nlohmann::json& value = call.command == "text" ? big_text : call.command == "list" ? big_list : bad_text;
    call.resolver.resolve(value);
    // answered() is read right after the first resolve, while the handler still runs on the main
    // thread.
    answered_at_once = call.resolver.answered();
    // Later resolves and rejects are ignored: the page sees only the first value.
    call.resolver.resolve("a second answer");
    call.resolver.reject("and a refusal");
    return true;
  });
  RunningApp app(std::move(builder));
  for (const char* command : {"text", "list"}) {
    auto answer = app.backend->invoke_and_wait("main", command, nlohmann::json::object());
    EXPECT_TRUE(answer.ok) << command;
    EXPECT_EQ(answer.value, std::string(command) == "text" ? big_text : big_list) << command;
    EXPECT_TRUE(answered_at_once) << command;
  }
  // Text that is not UTF-8 has no JSON form: the call fails and the program goes on.
  auto answer = app.backend->invoke_and_wait("main", "bad", nlohmann::json::object());
  EXPECT_FALSE(answer.ok);
  // A big answer after the failed one still arrives whole.
  EXPECT_EQ(app.backend->invoke_and_wait("main", "text", nlohmann::json::object()).value, big_text);
}

}  // namespace
}  // namespace shell
