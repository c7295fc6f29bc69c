// Planning the reply to one long customer message: one letter followed by
// 65,536 combining marks of two classes (which composition must put in
// order), a vowel sign run that decomposes into marks, against 65,537 plain
// letters. Each iteration reads the message and plans its reply, as the
// bridge does.
#include <benchmark/benchmark.h>

#include <string>

#include "whatsapp_web/reply_planner.h"

namespace {

std::string repeated(const std::string& piece, int n) {
  std::string out;
  out.reserve(piece.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

void plan_message(benchmark::State& bench, const std::string& text) {
  kv::WhatsAppWebState state;
  state.assistant_enabled = true;
  const kv::WhatsAppStoreInfo store{"Pizzaria", "https://kivrotan.com.br/delivery/pizzaria", true};
  std::int64_t now = 0;
  for (auto _ : bench) {
    // A new chat each time: no cooldown.
    auto plan = kv::plan_whatsapp_reply(state, [&] { return store; }, std::to_string(now), kv::ChatMessage(text), now);
    benchmark::DoNotOptimize(plan);
    ++now;
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_PlainLetters(benchmark::State& bench) { plan_message(bench, std::string(65'537, 'a')); }
void BM_LetterAndCombiningMarks(benchmark::State& bench) {
  plan_message(bench, "a" + repeated("\u0316\u0301", 32'768));
}
void BM_DecomposingVowelSigns(benchmark::State& bench) { plan_message(bench, repeated("\u0f73", 65'537)); }

BENCHMARK(BM_PlainLetters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LetterAndCombiningMarks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecomposingVowelSigns)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
