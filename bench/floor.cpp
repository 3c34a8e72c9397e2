// The floor a desktop amusement's work is measured against: what its job
// costs at the least. `pointer-loop` wakes every 50 ms on the monotonic clock
// and asks the X server where the pointer is, as a tick must; `long-wave IN
// OUT SECONDS` writes a wave file of IN's sound repeated for SECONDS, for
// paplay to play beside it.
#include <X11/Xlib.h>

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int PointerLoop()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::cerr << "floor: cannot open the display\n";
        return 1;
    }
    Window root = DefaultRootWindow(display);
    timespec next {};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        next.tv_nsec += 50'000'000;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        Window rootReturn, child;
        int rootX, rootY, x, y;
        unsigned mask;
        XQueryPointer(display, root, &rootReturn, &child, &rootX, &rootY, &x, &y, &mask);
    }
}

void PutLe(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}

// The first fmt and data chunks of a plain RIFF WAVE file.
int LongWave(const char* in, const char* out, int seconds)
{
    std::ifstream file(in, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string fmt, data;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        std::string id = bytes.substr(at, 4);
        if (id == "fmt ")
            fmt = bytes.substr(at + 8, size);
        else if (id == "data")
            data = bytes.substr(at + 8, size);
        at += 8 + size + (size & 1);
    }
    if (fmt.size() < 16 || data.empty()) {
        std::cerr << "floor: " << in << " is not a wave file it can read\n";
        return 1;
    }
    uint32_t byteRate = 0;
    std::memcpy(&byteRate, fmt.data() + 8, 4);
    std::string all;
    while (all.size() < size_t(byteRate) * size_t(seconds))
        all += data;
    std::string wave = "RIFF";
    PutLe(wave, uint32_t(4 + 8 + fmt.size() + 8 + all.size()), 4);
    wave += "WAVEfmt ";
    PutLe(wave, uint32_t(fmt.size()), 4);
    wave += fmt + "data";
    PutLe(wave, uint32_t(all.size()), 4);
    wave += all;
    std::ofstream(out, std::ios::binary) << wave;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "pointer-loop")
        return PointerLoop();
    if (argc == 5 && std::string(argv[1]) == "long-wave")
        return LongWave(argv[2], argv[3], std::stoi(argv[4]));
    std::cerr << "usage: tarvick_floor pointer-loop | long-wave IN OUT SECONDS\n";
    return 2;
}
