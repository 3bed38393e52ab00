// The token-reply reader against a general JSON parser (nlohmann::json building its document)
// on the same reply bodies: a typical small reply, a 1 MiB reply whose bulk lies in members
// that the reader passes over, and replies with a member nested ever deeper.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#include "signin/records.hpp"

namespace {

using brindlewick::signin::read_token_response;

std::string jwt_like(std::size_t length) {
  std::string token = "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9.";
  while (token.size() < length) token += static_cast<char>('A' + token.size() % 26);
  return token;
}

std::string small_reply() {
  return R"({"sign_in_token":")" + jwt_like(900) + R"(","error":null,"expires_in":3600})";
}

// About 1 MiB: a profile with many entries and a large embedded picture, then the token.
std::string large_reply() {
  std::string body = R"({"user":{"id":"usr_2f9","name":"Ada Lovelace","spaces":[)";
  for (int i = 0; i < 4000; ++i) {
    if (i) body += ',';
    body += R"({"id":)" + std::to_string(i) + R"(,"title":"Space \"number\" )" + std::to_string(i) +
            R"(","members":[1,2,3,5,8,13],"archived":false,"score":-12.5e-3,"owner":null})";
  }
  body += R"(]},"avatar":")";
  while (body.size() < (std::size_t{1} << 20) - 1100) body += "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk";
  body += R"(","sign_in_token":")" + jwt_like(900) + R"("})";
  return body;
}

std::string deep_reply(std::size_t depth) {
  std::string body = R"({"sign_in_token":"t","trace":)";
  body.append(depth, '[');
  body += '0';
  body.append(depth, ']');
  body += '}';
  return body;
}

void reader(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto read = read_token_response(body);
    if (!read.ok() || !read->sign_in_token) state.SkipWithError("reply not read");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void nlohmann_document(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded() || !document.contains("sign_in_token")) {
      state.SkipWithError("nlohmann::json could not parse the reply");
      break;
    }
    std::string token = document["sign_in_token"].get<std::string>();
    benchmark::DoNotOptimize(token);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

const std::string small = small_reply();
const std::string large = large_reply();

void BM_Reader_Small(benchmark::State& state) { reader(state, small); }
void BM_Nlohmann_Small(benchmark::State& state) { nlohmann_document(state, small); }
void BM_Reader_Large(benchmark::State& state) { reader(state, large); }
void BM_Nlohmann_Large(benchmark::State& state) { nlohmann_document(state, large); }

void BM_Reader_Deep(benchmark::State& state) {
  std::string body = deep_reply(static_cast<std::size_t>(state.range(0)));
  reader(state, body);
  state.SetComplexityN(state.range(0));
}
void BM_Nlohmann_Deep(benchmark::State& state) {
  std::string body = deep_reply(static_cast<std::size_t>(state.range(0)));
  nlohmann_document(state, body);
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_Reader_Small);
BENCHMARK(BM_Nlohmann_Small);
BENCHMARK(BM_Reader_Large);
BENCHMARK(BM_Nlohmann_Large);
BENCHMARK(BM_Reader_Deep)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Complexity(benchmark::oN);
BENCHMARK(BM_Nlohmann_Deep)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Complexity(benchmark::oN);

}  // namespace
