// Makes the README's two pictures from the real program: the insect flying
// over a desktop with a couple of windows, and the splat it leaves when the
// pointer squashes it. Each is a 200 × 150 crop around the insect, scaled by
// two without smoothing. The insect flies the tests' steady course: a chance
// flight may leave the screen, or settle at its edge, before it is seen.
//
// Usage: tarvick_make_pictures OUTDIR

#include "harness/desktop.h"
#include "harness/steady_flight.h"
#include "programs.h"
#include "png_file.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

namespace tarvick::pictures {
namespace {

using namespace std::chrono_literals;
using e2e::RgbImage;
using e2e::TarvickScripted;
using e2e::WaveFileDir;
using Kind = e2e::ScreenReading::Kind;
namespace fs = std::filesystem;

constexpr int ScreenWidth = 800;
constexpr int ScreenHeight = 600;
constexpr int CropWidth = 200;
constexpr int CropHeight = 150;
constexpr int Zoom = 2;
constexpr int TitleHeight = 20;
constexpr int Border = 4;
constexpr uint32_t PageColour = 0xFFFFFF;
constexpr uint32_t LineColour = 0xDCDCE6;

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    Rect Inset(int by) const { return { x + by, y + by, width - 2 * by, height - 2 * by }; }
};

uint32_t Mix(uint32_t from, uint32_t to, int step, int steps)
{
    auto channel = [&](int shift) {
        int a = int(from >> shift & 0xFF);
        int b = int(to >> shift & 0xFF);
        return uint32_t(a + (b - a) * step / std::max(1, steps)) << shift;
    };
    return channel(16) | channel(8) | channel(0);
}

void Fill(RgbImage& image, Rect area, uint32_t colour)
{
    for (int y = std::max(0, area.y); y < std::min(image.height, area.y + area.height); ++y)
        for (int x = std::max(0, area.x); x < std::min(image.width, area.x + area.width); ++x)
            image.At(x, y) = colour;
}

void FillAcross(RgbImage& image, Rect area, uint32_t left, uint32_t right)
{
    for (int i = 0; i < area.width; ++i)
        Fill(image, { area.x + i, area.y, 1, area.height }, Mix(left, right, i, area.width - 1));
}

void FillDown(RgbImage& image, Rect area, uint32_t top, uint32_t bottom)
{
    for (int i = 0; i < area.height; ++i)
        Fill(image, { area.x, area.y + i, area.width, 1 }, Mix(top, bottom, i, area.height - 1));
}

// A raised bevel: light on the top and left, dark on the bottom and right.
void Bevel(RgbImage& image, Rect area, uint32_t light, uint32_t dark)
{
    Fill(image, { area.x, area.y, area.width, 1 }, light);
    Fill(image, { area.x, area.y, 1, area.height }, light);
    Fill(image, { area.x, area.y + area.height - 1, area.width, 1 }, dark);
    Fill(image, { area.x + area.width - 1, area.y, 1, area.height }, dark);
}

bool IsPage(uint32_t colour) { return colour == PageColour || colour == LineColour; }

// An old-fashioned window: bevelled grey frame, a title bar with its three
// buttons, and a page with lines standing for text.
void DrawWindow(RgbImage& image, Rect frame, bool active)
{
    constexpr uint32_t Face = 0xD4D0C8;
    Fill(image, frame, Face);
    Bevel(image, frame, 0xFFFFFF, 0x404040);
    Bevel(image, frame.Inset(1), 0xF0F0F0, 0x808080);
    Rect title { frame.x + Border, frame.y + Border, frame.width - 2 * Border, TitleHeight };
    if (active)
        FillAcross(image, title, 0x0A246A, 0xA6CAF0);
    else
        FillAcross(image, title, 0x808080, 0xC0C0C0);
    for (int i = 0; i < 3; ++i) {
        Rect button { title.x + title.width - (i + 1) * 18, title.y + 3, 16, 14 };
        Fill(image, button, Face);
        Bevel(image, button, 0xFFFFFF, 0x404040);
    }
    Rect page { frame.x + Border + 2, title.y + TitleHeight + 4, frame.width - 2 * Border - 4,
        frame.height - TitleHeight - 2 * Border - 6 };
    Fill(image, page, PageColour);
    Bevel(image, page, 0x808080, 0xF0F0F0);
    for (int line = 0; 18 + line * 16 < page.height - 10; ++line) {
        int length = page.width - 40 - (line * 37 % 5) * 30;
        Fill(image, { page.x + 14, page.y + 14 + line * 16, length, 4 }, LineColour);
    }
}

RgbImage DesktopScene()
{
    RgbImage desktop { ScreenWidth, ScreenHeight, std::vector<uint32_t>(size_t(ScreenWidth) * ScreenHeight) };
    FillDown(desktop, { 0, 0, ScreenWidth, ScreenHeight }, 0x6FA8C8, 0x3E7396);
    // The one behind first; the insect starts over the one in front.
    DrawWindow(desktop, { 320, 210, 430, 340 }, false);
    DrawWindow(desktop, { 50, 40, 430, 300 }, true);
    return desktop;
}

png::PixelRows CropAround(const RgbImage& shot, int centreX, int centreY)
{
    int left = std::clamp(centreX - CropWidth / 2, 0, shot.width - CropWidth);
    int top = std::clamp(centreY - CropHeight / 2, 0, shot.height - CropHeight);
    png::PixelRows picture { CropWidth * Zoom, CropHeight * Zoom, png::Channels::Rgb, {} };
    picture.bytes.reserve(picture.RowBytes() * size_t(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            uint32_t pixel = shot.At(left + x / Zoom, top + y / Zoom);
            picture.bytes.push_back(uint8_t(pixel >> 16));
            picture.bytes.push_back(uint8_t(pixel >> 8));
            picture.bytes.push_back(uint8_t(pixel));
        }
    }
    return picture;
}

// Written beside its place and then moved there, so a failed run leaves the
// old picture as it was.
void SavePicture(const png::PixelRows& picture, const fs::path& file)
{
    fs::path part = file;
    part += ".part";
    png::WriteFileBytes(part, png::EncodePng(picture));
    fs::rename(part, file);
}

class Session {
public:
    Session()
        : desktop_(Options())
        , background_(DesktopScene())
    {
        if (desktop_.X().SetRootBackground(background_) != background_)
            throw std::runtime_error("the root does not show the desktop it was given");
        for (const char* name : { "mous.wav", "prrr.wav" })
            fs::copy_file(WaveFileDir / name, desktop_.WorkDir() / name);
        program_.emplace(desktop_.ProgramCommand({ TarvickScripted.string() }, e2e::SteadyFlightEnv()));
    }

    // Waits for the insect whole on the screen, over one of the windows'
    // pages if it comes there within 10 s.
    std::pair<RgbImage, e2e::Sighting> Flying()
    {
        // Away from where it starts, first.
        std::this_thread::sleep_until(program_->StartedAt() + 1500ms);
        std::optional<std::pair<RgbImage, e2e::Sighting>> anywhere;
        auto end = e2e::Clock::now() + 15s;
        while (e2e::Clock::now() < end) {
            EnsureRunning();
            RgbImage shot = desktop_.X().Capture();
            e2e::ScreenReading reading = e2e::ReadScreen(background_, shot);
            if (reading.kind == Kind::Insect && Whole(reading.insect)) {
                if (OverAPage(reading.insect))
                    return { shot, reading.insect };
                if (!anywhere)
                    anywhere.emplace(shot, reading.insect);
            }
            if (anywhere && e2e::Clock::now() > end - 5s)
                return *anywhere;
            std::this_thread::sleep_for(20ms);
        }
        if (!anywhere)
            throw std::runtime_error("the insect did not show on the screen");
        return *anywhere;
    }

    // Puts the pointer on the insect until it is squashed, over a page if
    // it comes there within 10 s; returns the screen with the splat, and
    // where it is.
    std::pair<RgbImage, e2e::Sighting> Squashed()
    {
        auto anywhereFrom = e2e::Clock::now() + 10s;
        auto giveUp = e2e::Clock::now() + 45s;
        for (int attempt = 0; attempt < 40 && e2e::Clock::now() < giveUp;) {
            EnsureRunning();
            e2e::ScreenReading reading = e2e::ReadScreen(background_, desktop_.X().Capture());
            bool aimHere = reading.kind == Kind::Insect && Whole(reading.insect)
                && (OverAPage(reading.insect) || e2e::Clock::now() > anywhereFrom);
            if (!aimHere) {
                std::this_thread::sleep_for(20ms);
                continue;
            }
            ++attempt;
            desktop_.X().MovePointer(reading.insect.CentreX(), reading.insect.CentreY());
            // The squash holds the program for 200 ms before it ends.
            e2e::ExitStatus status = program_->WaitFor(600ms);
            if (!status.Ended())
                continue;
            if (!status.ExitedWith(0))
                throw std::runtime_error("tarvick " + status.Describe() + ": " + program_->Stderr());
            RgbImage shot = desktop_.X().Capture();
            e2e::ScreenReading splat = e2e::ReadScreen(background_, shot, e2e::SplatFrame);
            if (splat.kind != Kind::Insect)
                throw std::runtime_error("no splat to be seen: " + splat.Describe());
            return { shot, splat.insect };
        }
        throw std::runtime_error("could not squash the insect");
    }

private:
    static e2e::DesktopOptions Options()
    {
        e2e::DesktopOptions options;
        options.width = ScreenWidth;
        options.height = ScreenHeight;
        return options;
    }

    static bool Whole(const e2e::Sighting& insect)
    {
        constexpr int Margin = 20;
        return insect.x >= Margin && insect.y >= Margin && insect.x + e2e::SpriteSide + Margin <= ScreenWidth
            && insect.y + e2e::SpriteSide + Margin <= ScreenHeight;
    }

    // Where it shows best: on the white of a page.
    bool OverAPage(const e2e::Sighting& insect) const
    {
        for (int y = insect.y; y < insect.y + e2e::SpriteSide; ++y)
            for (int x = insect.x; x < insect.x + e2e::SpriteSide; ++x)
                if (!IsPage(background_.At(x, y)))
                    return false;
        return true;
    }

    void EnsureRunning()
    {
        if (std::optional<e2e::ExitStatus> status = program_->Poll())
            throw std::runtime_error("tarvick " + status->Describe() + ": " + program_->Stderr());
    }

    e2e::Desktop desktop_;
    RgbImage background_;
    std::optional<e2e::ChildProcess> program_;
};

void MakePictures(const fs::path& dir)
{
    fs::create_directories(dir);
    Session session;
    auto [flying, insect] = session.Flying();
    SavePicture(CropAround(flying, insect.CentreX(), insect.CentreY()), dir / "insect.png");
    auto [squashed, splat] = session.Squashed();
    SavePicture(CropAround(squashed, splat.CentreX(), splat.CentreY()), dir / "splat.png");
}

} // namespace
} // namespace tarvick::pictures

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: tarvick_make_pictures OUTDIR\n";
        return 2;
    }
    try {
        tarvick::pictures::MakePictures(argv[1]);
    } catch (const std::exception& error) {
        std::cerr << "tarvick_make_pictures: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
