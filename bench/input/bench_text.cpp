// "text" macros on the X server (run under Xvfb): characters per second that
// reach a program of its own, for characters that fit the server's unused
// key codes and for more distinct ones than that, whose codes are pointed
// at new characters once the program has read the old ones.
#include "inputtestsupport.h"

#include "platform/desktopinput.h"

#include <benchmark/benchmark.h>

namespace {

void BM_TextMacro(benchmark::State &state)
{
    const int distinct = int(state.range(0));
    inputtest::TextReceiver receiver(QStringLiteral(OXA_TEXT_RECEIVER),
                                     {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("lengths")});
    const unsigned long window = receiver.window();
    if (!window) {
        state.SkipWithError("the receiver did not start (no X display?)");
        return;
    }
    auto input = platform::makeX11DesktopInput();
    std::u32string text;
    for (int i = 0; i < 100; ++i)
        text += char32_t(0x4E00 + i % distinct);
    int typed = 0;
    for (auto _ : state) {
        for (char32_t c : text)
            input->postChar(window, c, {});
        typed += int(text.size());
        if (!inputtest::waitUntil([&] { return receiver.last("length ").toInt() >= typed; }, 30000)) {
            state.SkipWithError("characters were lost");
            break;
        }
    }
    state.counters["characters_per_second"] =
        benchmark::Counter(double(typed), benchmark::Counter::kIsRate);
}
// 10 distinct characters fit the unused codes; 100 do not.
BENCHMARK(BM_TextMacro)->Arg(10)->Arg(100)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
