/*
 * Keeps one process-wide pasteboard text behind a mutex. It reads from and writes to SDL's
 * clipboard whenever SDL video is initialised and otherwise uses only its stored copy.
 */
#include "UIKit/Pasteboard.h"

#include <SDL2/SDL.h>

namespace uikit {

Pasteboard& Pasteboard::general() {
    // Made on first use and never deleted.
    static Pasteboard* board = new Pasteboard();
    return *board;
}

std::optional<std::string> Pasteboard::string() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without SDL video, or with no clipboard text, the last stored text is returned unchanged.
    if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_HasClipboardText()) {
        char* text = SDL_GetClipboardText();
        if (text) {
            text_ = std::string(text);
            SDL_free(text);
        }
    }
    return text_;
}

void Pasteboard::setString(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = text;
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_SetClipboardText(text.c_str());
    }
}

std::optional<foundation::URL> Pasteboard::url() {
    // Takes no lock itself because string() does, and std::mutex is not recursive.
    std::optional<std::string> text = string();
    if (!text) {
        return std::nullopt;
    }
    std::optional<foundation::URL> parsed = foundation::URL::parse(*text);
    if (!parsed || parsed->scheme().empty()) {
        return std::nullopt;
    }
    return parsed;
}

void Pasteboard::setURL(const foundation::URL& url) {
    setString(url.absoluteString());
}

}  // namespace uikit
