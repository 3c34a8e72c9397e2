// libFuzzer's entry: every input is a wave file.
#include "wave_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tarvick::fuzz::FuzzWaveFile({ data, size });
    return 0;
}
