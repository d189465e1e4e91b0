/*
 * Extends the controller of SDL's window: each layout sizes its display layers to the view,
 * loading the view shows the kept picture, and decoded frames are routed to the display layer.
 */
#include "sdl_view_controller_category.h"

#include <mutex>

#include "UIKit/SDLWindowProxy.h"
#include "client_hooks.h"
#include "display_hook.h"

namespace {

void size_layers_to_view(const std::shared_ptr<uikit::SDLProxyViewController>& controller) {
    uikit::ProxyRect bounds = controller->viewBounds();
    for (auto& layer : controller->displayLayers()) {
        layer->setFrame({bounds.x, bounds.y, bounds.width, bounds.height});
    }
}

}  // namespace

void install_sdl_view_controller_category(void) {
    static std::once_flag once;
    std::call_once(once, [] {
        uikit::SDLViewControllerExtension category;
        category.viewWillLayoutSubviews = size_layers_to_view;
        // The first picture came before the window; nothing else may follow.
        category.viewDidLoad = [](const std::shared_ptr<uikit::SDLProxyViewController>&) {
            display_layer_show_pending();
        };
        uikit::SDLWindowProxy::addExtension(category);
        set_pixel_buffer_display(display_layer_show_frame);
    });
    // This sits outside call_once, so the extensions register once per process while the proxy
    // installs on every call.
    uikit::SDLWindowProxy::install();
}
