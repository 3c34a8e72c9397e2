// The main form: never shown, it holds the components and runs the tick.
#pragma once

#include "app/framework.h"
#include "insect/insect.h"
#include "platform/platform.h"
#include "sound/media_player.h"
#include "sprite/sprite.h"

#include <memory>

namespace tarvick::app {

// The caption of every error box.
constexpr const char* ApplicationTitle = "Tarvick";
constexpr platform::Milliseconds TickInterval { 50 };
constexpr platform::Milliseconds SquashPause { 100 };

class TForm1 final : public platform::ShellEvents {
public:
    // Builds the components in order, then runs FormCreate. Throws when a
    // sound file cannot be opened.
    TForm1(Application& application, const platform::Platform& platform);

    // Components, in the order they are built.
    std::unique_ptr<platform::Bitmap> Image;
    std::unique_ptr<platform::Bitmap> sauve;
    std::unique_ptr<platform::Bitmap> poub;
    std::unique_ptr<platform::Bitmap> Image1;
    std::unique_ptr<platform::Bitmap> mort1;
    sound::MediaPlayer son;
    sound::MediaPlayer pouic;
    Timer Timer1;

    insect::InsectState insect;
    sprite::Sprite sprite;

    // Event handlers.
    void FormCreate();
    void Timer1Timer();
    void FormClick();
    void FormClose();
    void FormCloseQuery(bool& canClose);

    // Routines the handlers call.
    bool EncounterPhases();
    void FlightTick();
    void Squash(int32_t x, int32_t y);
    void MoveSprite(int32_t nx, int32_t ny);
    void ShutDown();

    int32_t RandomBelow(int32_t n) { return random_.Below(n); }
    void SeedRandom() { random_.Seed(); }

    // The loop's events, through the framework's error reporting.
    void OnTimer() override;
    void OnCloseRequest() override;
    bool OnQueryEndSession() override;

private:
    Application& application_;
    platform::Screen& screen_;
    platform::Pointer& pointer_;
    platform::Random& random_;
    platform::Shell& shell_;
    bool playersShutDown_ = false;
};

// The program: entry, main form, message loop. Returns the exit status.
int RunTarvick(const platform::Platform& platform, std::ostream& log);

} // namespace tarvick::app
