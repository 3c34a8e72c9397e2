#include "platform/win32/mci_sound.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace tarvick::platform::win32 {

namespace {

std::string MciErrorText(MCIERROR error)
{
    char text[256] = {};
    if (!mciGetErrorStringA(error, text, sizeof text))
        return "multimedia error " + std::to_string(error);
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

// The device must not be handed a folder, a device or a huge file: its open
// would fail late, or read for a long time.
void CheckSoundFile(const std::string& file)
{
    WIN32_FILE_ATTRIBUTE_DATA data {};
    if (!GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &data))
        return; // a missing file is the device's to report
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        throw std::runtime_error("cannot open " + file + ": not a regular file");
    uint64_t bytes = (uint64_t { data.nFileSizeHigh } << 32) | data.nFileSizeLow;
    if (bytes > MaxSoundFileBytes)
        throw std::runtime_error("cannot open " + file + ": larger than 64 MiB");
}

class MciDevice final : public SoundDevice {
public:
    MciDevice(std::string file, MCIDEVICEID id, HWND notifyWindow)
        : file_(std::move(file))
        , id_(id)
        , notifyWindow_(notifyWindow)
    {
    }
    ~MciDevice() override
    {
        MCI_GENERIC_PARMS close {};
        mciSendCommandA(id_, MCI_CLOSE, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&close));
    }
    MciDevice(const MciDevice&) = delete;
    MciDevice& operator=(const MciDevice&) = delete;

    void Play() override
    {
        // Playing on from where it is: so it does already. Wine's device
        // would stop and start again, holding the caller up for half a second.
        if (Playing())
            return;
        MCI_PLAY_PARMS play {};
        play.dwCallback = reinterpret_cast<DWORD_PTR>(notifyWindow_);
        Send("play", MCI_PLAY, MCI_NOTIFY, &play);
    }
    void Stop() override
    {
        MCI_GENERIC_PARMS stop {};
        Send("stop", MCI_STOP, MCI_WAIT, &stop);
    }
    void SeekToStart() override
    {
        // Still sounding the end of the file (Wine's device reports the end
        // well before it is heard): let it finish, the next Play rewinds. A
        // seek now would wait for the rest to drain.
        if (Playing())
            return;
        MCI_SEEK_PARMS seek {};
        Send("rewind", MCI_SEEK, MCI_SEEK_TO_START | MCI_WAIT, &seek);
    }
    int32_t Position() override { return static_cast<int32_t>(Status("read the position of", MCI_STATUS_POSITION)); }
    int32_t Length() override { return static_cast<int32_t>(Status("read the length of", MCI_STATUS_LENGTH)); }
    bool Playing() override { return Status("read the mode of", MCI_STATUS_MODE) == MCI_MODE_PLAY; }

private:
    template <typename Parameters>
    void Send(const char* what, UINT command, DWORD flags, Parameters* parameters)
    {
        MCIERROR error = mciSendCommandA(id_, command, flags, reinterpret_cast<DWORD_PTR>(parameters));
        if (error)
            throw std::runtime_error(std::string("cannot ") + what + " " + file_ + ": " + MciErrorText(error));
    }
    DWORD_PTR Status(const char* what, DWORD item)
    {
        MCI_STATUS_PARMS status {};
        status.dwItem = item;
        Send(what, MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT, &status);
        return status.dwReturn;
    }

    std::string file_;
    MCIDEVICEID id_;
    HWND notifyWindow_;
};

} // namespace

std::unique_ptr<SoundDevice> MciSound::Open(const std::string& file)
{
    CheckSoundFile(file);
    // Time format left as it comes: milliseconds.
    MCI_OPEN_PARMSA open {};
    open.lpstrDeviceType = "waveaudio";
    open.lpstrElementName = file.c_str();
    MCIERROR error = mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT | MCI_WAIT,
        reinterpret_cast<DWORD_PTR>(&open));
    if (error)
        throw std::runtime_error("cannot open " + file + ": " + MciErrorText(error));
    return std::make_unique<MciDevice>(file, open.wDeviceID, notifyWindow_);
}

} // namespace tarvick::platform::win32
