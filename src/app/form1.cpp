#include "app/form1.h"

#include "assets/images.h"

namespace tarvick::app {

using insect::InsectState;

TForm1::TForm1(Application& application, const platform::Platform& platform)
    : Image(platform.screen.CreateBitmap(sprite::SpriteSize, assets::Image))
    , sauve(platform.screen.CreateCompatibleBitmap(sprite::SpriteSize))
    , poub(platform.screen.CreateCompatibleBitmap(sprite::SpriteSize))
    , Image1(platform.screen.CreateBitmap(sprite::SpriteSize, assets::Image1))
    , mort1(platform.screen.CreateBitmap(sprite::SpriteSize, assets::mort1))
    , son(platform.sound, "mous.wav")
    , pouic(platform.sound, "prrr.wav")
    , Timer1(platform.shell, TickInterval, [this] { Timer1Timer(); })
    , sprite(platform.screen, *sauve, *poub)
    , application_(application)
    , screen_(platform.screen)
    , pointer_(platform.pointer)
    , random_(platform.random)
    , shell_(platform.shell)
{
    // Like any handler's, an error here is reported and the program goes on.
    application_.Guard([this] { FormCreate(); });
}

void TForm1::FormCreate()
{
    insect = InsectState {};
    sprite.drawnX = sprite::StartCorner.x;
    sprite.drawnY = sprite::StartCorner.y;
    sprite.SaveFirstBackground();
    son.Play();
    SeedRandom();
    shell_.HideApplicationWindow();
}

// One tick, every 50 ms: the encounter phases 1-5, then the flight 6-10.
void TForm1::Timer1Timer()
{
    if (EncounterPhases())
        FlightTick();
}

// Phases 1-5. False when the tick ends here.
bool TForm1::EncounterPhases()
{
    // 1. Mood change.
    if (RandomBelow(200) == 1) {
        insect.flying = !insect.flying;
        if (!insect.flying)
            son.Stop();
    }
    // 2. Distance of the pointer from the sprite's centre.
    int64_t d2 = insect::SquaredDistance(insect, pointer_.CursorPos());
    // 3. Touch.
    if (d2 < insect::TouchDistance2) {
        Squash(insect.x, insect.y);
        return false;
    }
    // 4. Waking.
    if (d2 < insect::WakeDistance2 && !insect.flying) {
        insect.flying = true;
        son.Play();
    }
    // 5. Resting.
    return insect.flying;
}

// Phases 6-10.
void TForm1::FlightTick()
{
    insect::FlapWings(insect);                                     // 6
    sound::BuzzKeepAlive(son);                                     // 7
    insect::Steer(insect);                                         // 8
    insect::SwitchCentre(insect, random_, screen_.ScreenSize());   // 9
    insect::Step(insect);                                          // 10
    MoveSprite(insect.x, insect.y);
}

void TForm1::MoveSprite(int32_t nx, int32_t ny)
{
    sprite.MoveSprite(nx, ny, insect.wingsUp ? *Image : *Image1);
}

void TForm1::Squash(int32_t x, int32_t y)
{
    son.Stop();
    pouic.Play();
    Timer1.SetEnabled(false);
    shell_.Sleep(SquashPause); // the insect is still to be seen
    sprite.DrawSplat(x, y, *mort1);
    shell_.Sleep(SquashPause);
    application_.Terminate(0);
}

void TForm1::ShutDown()
{
    // A close request runs this twice (close query, then close); the second
    // run finds the players closed and leaves them alone.
    if (!playersShutDown_) {
        playersShutDown_ = true;
        son.Stop();
        son.Close();
        pouic.Stop();
        pouic.Close();
    }
    Timer1.SetEnabled(false);
    application_.Terminate(0);
}

void TForm1::FormClick() { ShutDown(); }
void TForm1::FormClose() { ShutDown(); }
void TForm1::FormCloseQuery(bool&) { ShutDown(); }

void TForm1::OnTimer()
{
    application_.Guard([this] { Timer1.Fire(); });
}

// As a close message: the close query, then, if allowed, the close.
void TForm1::OnCloseRequest()
{
    bool canClose = true;
    application_.Guard([&] { FormCloseQuery(canClose); });
    if (canClose)
        application_.Guard([this] { FormClose(); });
}

bool TForm1::OnQueryEndSession()
{
    bool canClose = true;
    application_.Guard([&] { FormCloseQuery(canClose); });
    return canClose;
}

int RunTarvick(const platform::Platform& platform, std::ostream& log)
{
    Application application(platform.shell, platform.errorBox, log);
    application.ShowMainForm = false;
    application.Initialize();
    application.SetTitle(ApplicationTitle);
    std::unique_ptr<TForm1> Form1;
    try {
        Form1 = std::make_unique<TForm1>(application, platform);
    } catch (const std::exception& error) {
        application.ShowException(error);
        return 1;
    }
    return application.Run(*Form1);
}

} // namespace tarvick::app
