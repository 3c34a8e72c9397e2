/*
 * Wraps one sound device: Play, Stop and Length reach it through Device, which throws NotOpenError
 * once Close has dropped it, while Position and GetMode answer for a closed player too.
 */
#include "sound/media_player.h"

namespace tarvick::sound {

MediaPlayer::MediaPlayer(platform::Sound& sound, const std::string& fileName)
    : device_(sound.Open(fileName))
{
}

platform::SoundDevice& MediaPlayer::Device()
{
    if (!device_)
        throw NotOpenError();
    return *device_;
}

void MediaPlayer::Play()
{
    platform::SoundDevice& device = Device();
    if (device.Position() == device.Length())
        device.SeekToStart();
    device.Play();
}

void MediaPlayer::Stop()
{
    Device().Stop();
}

void MediaPlayer::Close()
{
    device_.reset();
}

int32_t MediaPlayer::Position()
{
    return device_ ? device_->Position() : 0;
}

int32_t MediaPlayer::Length()
{
    return Device().Length();
}

Mode MediaPlayer::GetMode()
{
    if (!device_)
        return Mode::NotReady;
    return device_->Playing() ? Mode::Playing : Mode::Stopped;
}

void BuzzKeepAlive(MediaPlayer& son)
{
    int32_t position = son.Position();
    int32_t length = son.Length();
    // With a length of 1000, position 800 is left alone while playing and 801 calls Play; a sound
    // shorter than 200 ms gets Play at every call.
    if (position > length - 200)
        son.Play();
    else if (son.GetMode() != Mode::Playing)
        son.Play();
}

} // namespace tarvick::sound
