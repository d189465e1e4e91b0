#include "LogsViewController.h"

#include "LogManager.h"
#include "QZCreate.h"
#include "ScreenCommon.h"
#include "UIKit/ActivityViewController.h"
#include "UIKit/Image.h"
#include "UIKit/NavigationItem.h"

using namespace uikit;

void LogsViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setupViews();
}

void LogsViewController::setupViews() {
    setTitle(L("Vistle Logs"));
    view()->setBackgroundColor(screenBackgroundColor());
    configureNavigationBar(*this);
    applySavedInterfaceStyle();

    auto self = std::static_pointer_cast<LogsViewController>(sharedController());
    std::weak_ptr<LogsViewController> weak = self;
    const Color tint = Color::dynamic(Color::black(), Color::white());
    auto refresh = BarButtonItem::withImage(Image::named("Refresh"), BarButtonItemStyle::Plain, [weak](BarButtonItem&) {
        if (auto screen = weak.lock()) screen->refreshLogs();
    });
    refresh->setTintColor(tint);
    navigationItem().setRightBarButtonItem(refresh);
    auto share = BarButtonItem::withImage(Image::named("Share"), BarButtonItemStyle::Plain, [weak](BarButtonItem&) {
        if (auto screen = weak.lock()) screen->shareLogs();
    });
    share->setTintColor(tint);
    navigationItem().setLeftBarButtonItem(share);

    auto text_view = QZCreate::UITextView()
                             .fontSize(13)
                             .textColor(Color::dynamic(Color::darkGray(), Color::white()))
                             .text(LogManager::sharedManager().recentLogs())
                             .addToView(view())
                             .leftAnchor(view()->leftAnchor(), 5)
                             .rightAnchor(view()->rightAnchor(), -5)
                             .topAnchor(view()->topAnchor(), 5)
                             .bottomAnchor(view()->bottomAnchor(), -5)
                             .viewAs<TextView>();
    text_view->setEditable(false);
    logs_view_ = text_view;
    refreshLogs();
}

void LogsViewController::refreshLogs() {
    auto text_view = logs_view_.lock();
    if (!text_view) return;
    text_view->setText(LogManager::sharedManager().recentLogs());
    if (!text_view->text().empty()) text_view->scrollRangeToVisible(text_view->text().size() - 1, 1);
}

void LogsViewController::shareLogs() {
    auto text_view = logs_view_.lock();
    auto sheet = std::make_shared<ActivityViewController>(
            std::vector<std::string>{text_view ? text_view->text() : std::string()});
    sheet->setModalTransitionStyle(ModalTransitionStyle::CoverVertical);
    present(sheet, true);
}
