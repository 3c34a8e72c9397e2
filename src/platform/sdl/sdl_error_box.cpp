/*
 * Shows an error in SDL's message box, and throws SDL's reason if that fails.
 */
#include "platform/sdl/sdl.h"

#include <SDL.h>

#include <stdexcept>
#include <string>

namespace tarvick::platform::sdl {

void SdlErrorBox::Show(std::string_view caption, std::string_view text)
{
    // SDL wants C strings; a string_view need not end in a null.
    std::string title(caption);
    std::string message(text);
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), message.c_str(), nullptr) != 0) {
        const char* error = SDL_GetError();
        throw std::runtime_error(error && *error ? error : "no message box could be shown");
    }
}

} // namespace tarvick::platform::sdl
