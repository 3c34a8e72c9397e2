#include "platform/sdl/wave_loader.h"

#include "platform/sdl/sdl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace tarvick::platform::sdl {

namespace {

constexpr int64_t MiB = 1024 * 1024;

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

} // namespace

void Fail(std::string_view what, const std::string& file, std::string_view detail)
{
    throw std::runtime_error(std::string(what) + " " + file + ": " + std::string(detail));
}

std::string SdlError()
{
    const char* text = SDL_GetError();
    return text && *text ? text : "unknown SDL error";
}

Bytes ReadWholeFile(const std::string& file)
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
    if (status.st_size > SdlSound::MaxFileBytes)
        Fail("cannot open", file, "larger than " + std::to_string(SdlSound::MaxFileBytes / MiB) + " MiB");

    Bytes bytes(size_t(status.st_size));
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

uint32_t Le32At(const Bytes& bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16
        | uint32_t(bytes[at + 3]) << 24;
}

// SDL allocates what the format and data chunks claim before it reads them:
// a few hundred bytes claiming 4 GiB would ask for 4 GiB. The whole file is
// here, so a claim past its end is refused first. The chunks are walked as
// SDL walks them, up to the data chunk.
void CheckChunkClaims(const std::string& file, const Bytes& bytes)
{
    constexpr size_t Header = 12; // "RIFF", its size, "WAVE"
    if (bytes.size() < Header || std::memcmp(bytes.data(), "RIFF", 4) != 0
        || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return; // SDL says what it is not
    for (size_t at = Header; at + 8 <= bytes.size();) {
        const char* id = reinterpret_cast<const char*>(bytes.data() + at);
        uint64_t length = Le32At(bytes, at + 4);
        uint64_t left = bytes.size() - (at + 8);
        bool format = std::memcmp(id, "fmt ", 4) == 0;
        bool data = std::memcmp(id, "data", 4) == 0;
        if ((format || data) && length > left)
            Fail("cannot load", file,
                std::string("the ") + (data ? "data" : "format") + " chunk claims more than the file holds");
        if (data)
            return;
        at += 8 + length + (length & 1);
    }
}

} // namespace

DecodedWave DecodeWave(const std::string& file, const Bytes& bytes)
{
    if (bytes.empty())
        Fail("cannot load", file, "the file is empty");
    CheckChunkClaims(file, bytes);
    // A data chunk cut short is an error, not a shorter sound; a RIFF size
    // that disagrees with the chunks is common and harmless. The variable
    // SDL_WAVE_TRUNCATION, if set, still has the last word.
    SDL_SetHintWithPriority(SDL_HINT_WAVE_TRUNCATION, "strict", SDL_HINT_DEFAULT);
    SDL_RWops* source = SDL_RWFromConstMem(bytes.data(), int(bytes.size()));
    if (!source)
        Fail("cannot load", file, SdlError());
    DecodedWave wave;
    Uint8* buffer = nullptr;
    if (!SDL_LoadWAV_RW(source, 1, &wave.format, &buffer, &wave.length))
        Fail("cannot load", file, SdlError());
    wave.buffer.reset(buffer);
    return wave;
}

Bytes ConvertForDevice(const std::string& file, const DecodedWave& wave, const SDL_AudioSpec& device)
{
    const Uint8* data = wave.buffer.get();
    // The whole sound in one go: SDL 2.26's SDL_AudioStream drops frames
    // when resampling large pieces, and converting in pieces would click at
    // every seam.
    SDL_AudioCVT cvt {};
    int needed = SDL_BuildAudioCVT(&cvt, wave.format.format, wave.format.channels, wave.format.freq,
        device.format, device.channels, device.freq);
    if (needed < 0)
        Fail("cannot convert", file, SdlError());
    if (needed == 0)
        return Bytes(data, data + wave.length);
    if (int64_t(wave.length) * cvt.len_mult > std::numeric_limits<int>::max())
        Fail("cannot convert", file, "too long to convert for the sound device");
    Bytes converted(size_t(wave.length) * size_t(cvt.len_mult));
    std::copy(data, data + wave.length, converted.begin());
    cvt.buf = converted.data();
    cvt.len = int(wave.length);
    if (SDL_ConvertAudio(&cvt) != 0)
        Fail("cannot convert", file, SdlError());
    converted.resize(size_t(cvt.len_cvt));
    converted.shrink_to_fit();
    return converted;
}

} // namespace tarvick::platform::sdl
