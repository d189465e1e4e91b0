/*
 * The one table that ties each stored key to its widget (text field, switch or none) and to the
 * screen that edits it; the entries run in the order the screens show them. The mode key has no
 * widget: the app shell stores it itself.
 */
#include "SettingsKeys.h"

// The declared size, 20, must match the entries. With fewer, the remaining elements would be
// value-initialised with a null key; with more, the file would not compile.
const std::array<SettingsKeyInfo, 20> kSettingsKeys = {{
        {SettingsKey::AdbHost, SettingsWidget::TextField, SettingsScreen::AdbMode},
        {SettingsKey::AdbPort, SettingsWidget::TextField, SettingsScreen::AdbMode},
        {SettingsKey::MaxSize, SettingsWidget::TextField, SettingsScreen::AdbMode},
        {SettingsKey::VideoBitRate, SettingsWidget::TextField, SettingsScreen::AdbMode},
        {SettingsKey::VideoEncoder, SettingsWidget::TextField, SettingsScreen::AdbMode},
        {SettingsKey::MaxFps, SettingsWidget::TextField, SettingsScreen::AdbMode},
        {SettingsKey::TurnScreenOff, SettingsWidget::Switch, SettingsScreen::AdbMode},
        {SettingsKey::StayAwake, SettingsWidget::Switch, SettingsScreen::AdbMode},
        {SettingsKey::ForceAdbForward, SettingsWidget::Switch, SettingsScreen::AdbMode},
        {SettingsKey::PowerOffOnClose, SettingsWidget::Switch, SettingsScreen::AdbMode},
        {SettingsKey::ShowNavButtons, SettingsWidget::Switch, SettingsScreen::AdbMode},
        {SettingsKey::EnableAudio, SettingsWidget::Switch, SettingsScreen::AdbMode},
        {SettingsKey::PowerSaving, SettingsWidget::Switch, SettingsScreen::AdbMode},
        {SettingsKey::VncHost, SettingsWidget::TextField, SettingsScreen::VncMode},
        {SettingsKey::VncPort, SettingsWidget::TextField, SettingsScreen::VncMode},
        {SettingsKey::VncPassword, SettingsWidget::TextField, SettingsScreen::VncMode},
        {SettingsKey::VncAutoConnect, SettingsWidget::Switch, SettingsScreen::VncMode},
        {SettingsKey::VncViewOnly, SettingsWidget::Switch, SettingsScreen::VncMode},
        {SettingsKey::VncFullScreen, SettingsWidget::Switch, SettingsScreen::VncMode},
        {SettingsKey::Mode, SettingsWidget::None, SettingsScreen::AppShell},
}};
