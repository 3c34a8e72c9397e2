// The real program with its moods scripted, for measuring one at a time:
// TARVICK_BENCH_MOOD "flying" (it never settles) or "resting" (it settles at
// its first tick and, the pointer far away, stays so).
#include "platform/lcg_random.h"
#include "platform/x11/program.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

using namespace tarvick::platform;

// The mood draw (one in 200, 1 changes the mood) as scripted; the others
// from the program's own generator.
class BenchRandom final : public Random {
public:
    explicit BenchRandom(bool rest) : rest_(rest) { }
    void Seed() override { random_.Seed(); }
    int32_t Below(int32_t n) override
    {
        if (n != 200)
            return random_.Below(n);
        bool change = rest_ && ++moodDraws_ == 1;
        return change ? 1 : 0;
    }

private:
    bool rest_;
    int moodDraws_ = 0;
    LcgRandom random_;
};

} // namespace

int main()
{
    const char* mood = std::getenv("TARVICK_BENCH_MOOD");
    std::string text = mood ? mood : "flying";
    if (text != "flying" && text != "resting") {
        std::cerr << "tarvick: TARVICK_BENCH_MOOD is not \"flying\" or \"resting\"\n";
        return 2;
    }
    BenchRandom random(text == "resting");
    return x11::RunTarvickOnX11(x11::DrawingMode::Detect, random);
}
