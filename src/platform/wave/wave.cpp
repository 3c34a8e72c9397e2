#include "platform/wave/wave.h"

#include "platform/wave/slips.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace tarvick::platform::wave {

namespace {

constexpr int64_t MiB = 1024 * 1024;
// The fastest sound devices (and PulseAudio) go to 384 kHz.
constexpr int MaxRate = 384000;

std::string ErrnoText(int error)
{
    return std::generic_category().message(error);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : fd_(fd)
    {
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int Get() const { return fd_; }

private:
    int fd_ = -1;
};

// libsndfile reads the file from memory: what was read once is what plays.
struct Memory {
    std::span<const uint8_t> bytes;
    sf_count_t at = 0;

    static Memory& Of(void* self) { return *static_cast<Memory*>(self); }
    sf_count_t Size() const { return sf_count_t(bytes.size()); }
};

SF_VIRTUAL_IO MemoryIo()
{
    SF_VIRTUAL_IO io {};
    io.get_filelen = [](void* self) { return Memory::Of(self).Size(); };
    io.seek = [](sf_count_t offset, int whence, void* self) {
        Memory& memory = Memory::Of(self);
        sf_count_t base = whence == SEEK_CUR ? memory.at : whence == SEEK_END ? memory.Size() : 0;
        memory.at = std::clamp<sf_count_t>(base + offset, 0, memory.Size());
        return memory.at;
    };
    io.read = [](void* to, sf_count_t count, void* self) {
        Memory& memory = Memory::Of(self);
        sf_count_t n = std::clamp<sf_count_t>(count, 0, memory.Size() - memory.at);
        std::memcpy(to, memory.bytes.data() + memory.at, size_t(n));
        memory.at += n;
        return n;
    };
    io.write = [](const void*, sf_count_t, void*) { return sf_count_t(0); };
    io.tell = [](void* self) { return Memory::Of(self).at; };
    return io;
}

struct CloseSndfile {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// libsndfile's sentences end in a full stop; the line and the box add
// their own.
std::string LibraryText(const char* text)
{
    std::string line = text && *text ? text : "unknown error";
    line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
    while (!line.empty() && (line.back() == '.' || line.back() == ' '))
        line.pop_back();
    return line;
}

// The wave family; a FLAC or an AIFF under a .wav name is not one.
bool IsWave(int format)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_W64:
        return true;
    default:
        return false;
    }
}

} // namespace

int16_t SampleOf(float sample)
{
    return int16_t(std::lrint(std::clamp(sample * 32768.0f, -32768.0f, 32767.0f)));
}

void Fail(std::string_view what, const std::string& file, std::string_view detail)
{
    throw std::runtime_error(std::string(what) + " " + file + ": " + std::string(detail));
}

std::vector<uint8_t> ReadWholeFile(const std::string& file)
{
    // Non-blocking, or a FIFO with no writer would hold up the start.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0)
        Fail("cannot open", file, ErrnoText(errno));
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0)
        Fail("cannot open", file, ErrnoText(errno));
    if (!S_ISREG(status.st_mode))
        Fail("cannot open", file, "not a regular file");
    if (status.st_size > MaxFileBytes)
        Fail("cannot open", file, "larger than " + std::to_string(MaxFileBytes / MiB) + " MiB");

    std::vector<uint8_t> bytes(size_t(status.st_size));
    size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t got = ::read(fd.Get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            Fail("cannot read", file, ErrnoText(errno));
        if (got == 0)
            break; // shrank since fstat: what is there is the file
        filled += size_t(got);
    }
    bytes.resize(filled);
    return bytes;
}

namespace {

// libsndfile's reading of `bytes`; nullopt, with why, if it refuses them.
std::optional<Pcm> Read(const std::string& file, std::span<const uint8_t> bytes, std::string& why)
{
    Memory memory { bytes };
    SF_VIRTUAL_IO io = MemoryIo();
    SF_INFO info {};
    std::unique_ptr<SNDFILE, CloseSndfile> sound(sf_open_virtual(&io, SFM_READ, &info, &memory));
    if (!sound) {
        why = LibraryText(sf_strerror(nullptr));
        return std::nullopt;
    }
    if (!IsWave(info.format))
        Fail("cannot load", file, "not a wave file");
    if (info.samplerate > MaxRate)
        Fail("cannot load", file, "a rate of " + std::to_string(info.samplerate) + " Hz, more than sound devices play");

    Pcm pcm;
    pcm.rate = info.samplerate;
    pcm.channels = info.channels;
    // Read in blocks to the end: what the header claims is not taken on
    // trust, only what the file holds.
    constexpr sf_count_t BlockFrames = 4096;
    std::vector<float> block(size_t(BlockFrames) * size_t(info.channels));
    while (true) {
        sf_count_t got = sf_readf_float(sound.get(), block.data(), BlockFrames);
        if (got <= 0)
            break;
        size_t count = size_t(got) * size_t(info.channels);
        std::transform(block.begin(), block.begin() + long(count), std::back_inserter(pcm.samples), SampleOf);
    }
    if (sf_error(sound.get()) != SF_ERR_NO_ERROR)
        Fail("cannot load", file, LibraryText(sf_strerror(sound.get())));
    return pcm;
}

} // namespace

Pcm Decode(const std::string& file, std::span<const uint8_t> bytes)
{
    if (bytes.empty())
        Fail("cannot load", file, "the file is empty");
    std::string why;
    if (std::optional<Pcm> pcm = Read(file, bytes, why))
        return *std::move(pcm);
    // Refused: perhaps for a slip of its writer's, mended here.
    if (std::optional<std::vector<uint8_t>> mended = MendSlips(file, bytes)) {
        std::string ignored;
        if (std::optional<Pcm> pcm = Read(file, *mended, ignored))
            return *std::move(pcm);
    }
    Fail("cannot load", file, why);
}

Pcm Load(const std::string& file)
{
    return Decode(file, ReadWholeFile(file));
}

} // namespace tarvick::platform::wave
