// Writes Tarvick's icons, drawn from the insect's own frame: tarvick-N.png
// for each size a desktop theme wants, and tarvick.ico for the Windows
// program.
//
// Usage: tarvick_icongen OUTDIR

#include "assets/images.h"
#include "icon.h"
#include "png_file.h"

#include <array>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace tarvick;

// The hicolor theme's usual sizes.
constexpr std::array PngSizes { 16, 22, 24, 32, 48, 64, 128, 256 };
// What Windows picks from for the taskbar, Explorer and the title bar.
constexpr std::array IcoSizes { 16, 24, 32, 48, 64, 256 };

void WriteIcons(const std::filesystem::path& dir)
{
    for (int size : PngSizes) {
        png::Bytes file = png::EncodePng(icon::ToPixelRows(icon::DrawIcon(assets::Image, size)));
        png::WriteFileBytes(dir / ("tarvick-" + std::to_string(size) + ".png"), file);
    }
    std::vector<icon::RgbaImage> images;
    for (int size : IcoSizes)
        images.push_back(icon::DrawIcon(assets::Image, size));
    png::WriteFileBytes(dir / "tarvick.ico", icon::EncodeIco(images));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: tarvick_icongen OUTDIR\n";
        return 2;
    }
    try {
        std::filesystem::create_directories(argv[1]);
        WriteIcons(argv[1]);
    } catch (const std::exception& error) {
        std::cerr << "tarvick_icongen: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
