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

void PutLe32(Bytes& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = Uint8(value >> (8 * i));
}

bool IsChunkId(const Bytes& bytes, size_t at)
{
    return at + 4 <= bytes.size()
        && std::all_of(bytes.begin() + long(at), bytes.begin() + long(at + 4), [](Uint8 c) { return c >= 0x20 && c < 0x7F; });
}

bool IsUsualChunk(const Bytes& bytes, size_t at)
{
    for (const char* id : { "fmt ", "data", "fact", "LIST" })
        if (at + 4 <= bytes.size() && std::memcmp(bytes.data() + at, id, 4) == 0)
            return true;
    return false;
}

// "the format chunk", "the LIST chunk", or "a chunk" when its id is junk.
std::string ChunkName(const Bytes& bytes, size_t at)
{
    const char* id = reinterpret_cast<const char*>(bytes.data() + at);
    if (std::memcmp(id, "fmt ", 4) == 0)
        return "the format chunk";
    if (!IsChunkId(bytes, at))
        return "a chunk";
    std::string name(id, 4);
    return "the " + name.substr(0, name.find_last_not_of(' ') + 1) + " chunk";
}

// The chunks up to the data chunk, walked to the file's end, laid out again
// as SDL reads them. What is common and harmless is mended: a RIFF size that
// disagrees with the chunks (a writer that never filled it in), a pad byte
// missing after a chunk of odd length. What cannot be played is refused
// with what is wrong. SDL also allocates what the format and data chunks
// claim before it reads them: a few hundred bytes claiming 4 GiB would ask
// for 4 GiB, so a claim past the file's end is refused first.
Bytes TidyChunks(const std::string& file, const Bytes& bytes)
{
    constexpr size_t Header = 12; // "RIFF", its size, "WAVE"
    if (bytes.size() < Header || std::memcmp(bytes.data(), "RIFF", 4) != 0
        || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return bytes; // SDL says what it is not
    Bytes tidy(bytes.begin(), bytes.begin() + Header);
    for (size_t at = Header; at + 8 <= bytes.size();) {
        uint64_t length = Le32At(bytes, at + 4);
        uint64_t left = bytes.size() - (at + 8);
        if (length > left)
            Fail("cannot load", file, ChunkName(bytes, at) + " claims more than the file holds");
        tidy.insert(tidy.end(), bytes.begin() + long(at), bytes.begin() + long(at + 8 + length));
        if (length & 1)
            tidy.push_back(0);
        if (std::memcmp(bytes.data() + at, "data", 4) == 0)
            break;
        size_t next = at + 8 + size_t(length);
        if (length & 1) {
            // The pad byte (a zero), unless it is plainly missing: a chunk
            // begins where it should be, and none of the usual ones after.
            bool missing = next < bytes.size() && bytes[next] != 0 && IsChunkId(bytes, next)
                && !IsUsualChunk(bytes, next + 1);
            next += missing ? 0 : 1;
        }
        at = next;
    }
    PutLe32(tidy, 4, uint32_t(tidy.size() - 8));
    return tidy;
}
} // namespace

DecodedWave DecodeWave(const std::string& file, const Bytes& bytes)
{
    if (bytes.empty())
        Fail("cannot load", file, "the file is empty");
    Bytes tidy = TidyChunks(file, bytes);
    // A data chunk that claims more than the file holds was refused above;
    // what is left is a stray byte or two at its end, short of a frame:
    // dropped. The variable SDL_WAVE_TRUNCATION, if set, still has the last
    // word.
    SDL_SetHintWithPriority(SDL_HINT_WAVE_TRUNCATION, "dropframe", SDL_HINT_DEFAULT);
    SDL_RWops* source = SDL_RWFromConstMem(tidy.data(), int(tidy.size()));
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
