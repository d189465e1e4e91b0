// A click in a long one-line field: how long placing the caret takes, next
// to a baseline measured in the same run, the drawn width of every prefix
// up to the click (what the field once did for each click).
//   build/bin/bench_text_field_click [characters]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Foundation/Clock.h"
#include "Foundation/RunLoop.h"
#include "UIKit/DrawnTextWidth.h"
#include "UIKit/MouseTouches.h"
#include "UIKit/TextField.h"
#include "UIKit/Utf8.h"
#include "UIKit/ViewController.h"
#include "UIKit/Window.h"

using namespace uikit;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The baseline: the boundary nearest to `target`, measuring each prefix.
size_t nearestByEveryPrefix(const Font& font, const std::string& text, double target) {
    size_t best = 0;
    double best_distance = std::abs(target);
    for (size_t end = 1; end <= text.size(); ++end) {
        if (end < text.size() && isContinuationByte(text[end])) continue;
        double width = drawnTextWidth(font, text.substr(0, end));
        if (std::abs(width - target) < best_distance) {
            best = end;
            best_distance = std::abs(width - target);
        }
        if (width >= target) break;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    size_t length = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4000;
    foundation::RunLoop::main().setClock(std::make_shared<foundation::ManualClock>());
    auto window = Window::create();
    window->setFrame(Rect(0, 0, 400, 200));
    window->setRootViewController(std::make_shared<ViewController>());
    window->makeKeyAndVisible();
    std::string text;
    for (int i = 0; text.size() < length; ++i) text += "word" + std::to_string(i) + " ";
    text.resize(length);
    auto field = std::make_shared<TextField>();
    field->setFrame(Rect(10, 50, 380, 34));
    window->rootViewController()->view()->addSubview(field);
    field->setText(text);
    field->becomeFirstResponder();  // the caret at the end, the line scrolled to it
    const Point click{200, 67};

    const int clicks = 20;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < clicks; ++i) {
        MouseTouchTranslator mouse;
        mouse.press(window, click);
        mouse.release(click);
        field->moveCaret(CaretMove::End, false);  // scrolled back for the next click
    }
    double per_click = secondsSince(start) / clicks;

    double target = click.x - 10 + field->textScrollOffset();
    start = std::chrono::steady_clock::now();
    size_t baseline_offset = nearestByEveryPrefix(field->font(), text, target);
    double baseline = secondsSince(start);

    MouseTouchTranslator mouse;
    mouse.press(window, click);
    mouse.release(click);
    size_t offset = field->editableText().caret();
    std::printf("%zu characters: a click %.3f ms (caret at %zu); every prefix measured %.1f ms (at %zu); "
                "ratio %.0f\n",
                text.size(), per_click * 1e3, offset, baseline * 1e3, baseline_offset, baseline / per_click);
    return offset == baseline_offset ? 0 : 1;
}
