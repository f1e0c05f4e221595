#pragma once

// What the settings window reads of the application model; every part outlives the window.

#include <QWidget>
#include <functional>
#include <memory>

class AccountModel;
class CorrectionStore;
class HistoryNotice;
class HistoryStore;
class LoginItemModel;
class Presenter;
class QSettings;
class SettingsHolder;

struct SettingsParts
{
    SettingsHolder *settings = nullptr;
    AccountModel *account = nullptr;
    LoginItemModel *loginItem = nullptr;
    // Puts the bar back in its place.
    Presenter *presenter = nullptr;
    // Told when the General tab clears the history.
    HistoryNotice *notice = nullptr;
    std::shared_ptr<HistoryStore> history;
    std::shared_ptr<CorrectionStore> corrections;
    // The user-defaults suite of the settings, where developer mode is read (may be null).
    std::shared_ptr<QSettings> defaults;
    // Builds the Models tab of developer mode.
    std::function<QWidget *(QWidget *parent)> modelSettings;
};
