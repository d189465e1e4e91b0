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

    // The way back: the screen is presented, and both bar places are taken.
    std::shared_ptr<View> done = secondaryButton("Done", [weak] {
                                     if (auto screen = weak.lock()) screen->done();
                                 })
                                         .addToView(view())
                                         .leftAnchor(view()->leftAnchor(), 5)
                                         .rightAnchor(view()->rightAnchor(), -5)
                                         .bottomAnchor(view()->bottomAnchor(), -5)
                                         .view();
    auto text_view = QZCreate::UITextView()
                             .fontSize(13)
                             .textColor(Color::dynamic(Color::darkGray(), Color::white()))
                             .text(LogManager::sharedManager().recentLogs())
                             .addToView(view())
                             .leftAnchor(view()->leftAnchor(), 5)
                             .rightAnchor(view()->rightAnchor(), -5)
                             .topAnchor(view()->topAnchor(), 5)
                             .bottomAnchor(done->topAnchor(), -5)
                             .viewAs<TextView>();
    text_view->setEditable(false);
    logs_view_ = text_view;
    refreshLogs();
}

void LogsViewController::refreshLogs() {
    auto text_view = logs_view_.lock();
    if (!text_view) return;
    text_view->setText(LogManager::sharedManager().recentLogs(&shown_starts_mid_line_));
    scrollToTail();
}

void LogsViewController::scrollToTail() {
    auto text_view = logs_view_.lock();
    if (!text_view) return;
    if (!text_view->text().empty()) {
        // The content size for the text and width of now (the layout pass
        // would set it only after the screen's own layout call).
        text_view->layoutSubviews();
        text_view->scrollRangeToVisible(text_view->text().size() - 1, 1);
    }
}

void LogsViewController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    // The load's scroll came before the text view had a size: the screen
    // opens at the newest lines once it has one, and stays there while its
    // width settles, unless the person scrolled meanwhile.
    auto text_view = logs_view_.lock();
    if (!text_view || text_view->frame().height() <= 0 || text_view->frame().width() == tail_width_) return;
    if (tail_width_ > 0 && text_view->contentOffset().y != tail_offset_) return;
    scrollToTail();
    tail_width_ = text_view->frame().width();
    tail_offset_ = text_view->contentOffset().y;
}

void LogsViewController::done() {
    dismiss(true);
}

void LogsViewController::shareLogs() {
    auto text_view = logs_view_.lock();
    std::string text = text_view ? text_view->text() : std::string();
    // What is shared is read as a log: from the first whole line on.
    if (shown_starts_mid_line_) text = LogManager::fromFirstWholeLine(text);
    auto sheet = std::make_shared<ActivityViewController>(std::vector<std::string>{text});
    sheet->setModalTransitionStyle(ModalTransitionStyle::CoverVertical);
    present(sheet, true);
}
