#pragma once

// The presenter: what the user sees of dictation outside the windows. It turns the controller's
// state into the floating bar, the heads-up card, the result card and the result editor (it
// builds and owns them), says short messages on the bar and hints at the wrong talk key. It
// reads the settings, the speech model, the account and the permissions, and asks the model
// above it, by signals, for what belongs to others (the setup window, the desktop's
// accessibility settings). What the result card and editor learn from goes to the edit learner.
// Main thread only.

#include "Support/Async.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class AccountModel;
class Clock;
class DictationController;
class DictationState;
class EditLearner;
class HotkeyProvider;
class HUDController;
class ModelState;
class PanelMotion;
class PermissionsModel;
class PillController;
class ResultBoxController;
class ResultCardHost;
class ResultEditorController;
class SettingsHolder;
class SpeechModelHolder;
enum class HotkeyKey;
struct AppServices;
struct DictationRecord;
struct PillFacts;
struct TesselSettings;

class Presenter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(std::optional<QString> barMessage READ barMessage NOTIFY barMessageChanged)
    Q_PROPERTY(QString barSymbol READ barSymbol NOTIFY barSymbolChanged)
    Q_PROPERTY(std::optional<QString> wrongSideHint READ wrongSideHint NOTIFY wrongSideHintChanged)
    Q_PROPERTY(std::optional<QString> notice READ notice NOTIFY noticeChanged)

public:
    // Builds the panels when `services.panels` is set; its clock, announcer and hotkey source
    // are the presenter's. The result card and editor learn from their edits with `learner`.
    Presenter(DictationController &controller, SettingsHolder &settings, SpeechModelHolder &speech,
              AccountModel &account, PermissionsModel &permissions, const AppServices &services,
              EditLearner &learner, QObject *parent = nullptr);
    ~Presenter() override;

    const std::optional<QString> &barMessage() const { return m_barMessage; }
    const QString &barSymbol() const { return m_barSymbol; }
    const std::optional<QString> &wrongSideHint() const { return m_wrongSideHint; }
    // The sentence kept on the bar until the user dismisses it; Home shows it too.
    std::optional<QString> notice() const;

    // The floating panels; each may be absent.
    HUDController *hud() const { return m_hud; }
    PillController *pill() const { return m_pill; }
    ResultBoxController *resultBox() const { return m_resultBox; }
    ResultEditorController *resultEditor() const { return m_resultEditor; }
    // The pointer is over the heads-up card (as the card last said).
    bool hudHovering = false;

    // Gives `apply` what the floating bar shows, now and after every change, while `context`
    // lives.
    void followBar(QObject *context, std::function<void(const PillFacts &)> apply);
    static constexpr double barMessageSeconds = 3;
    // How long the built-in service's sentence stays: it is longer than the other messages.
    static constexpr double serviceProblemSeconds = 8;
    // Says `message` on the bar for barMessageSeconds (once the dictation under way has ended).
    void flashOnBar(const QString &message, const QString &symbol);
    // Says `message` on the bar and keeps it there, behind the other messages and dictations,
    // until dismissNotice: for what the user must not miss (where the words of a crash went).
    void keepOnBar(const QString &message, const QString &symbol);
    // The kept sentence goes (a click on the bar while it shows, or Home's button).
    void dismissNotice();
    void wrongSide(HotkeyKey key);
    void pillTapped();
    void toggleHandsFree();
    void openResultEditor();
    // Shows (placed without animation, in front) or hides the bar.
    void showBar(bool shown);
    // The bar goes back to its standard place.
    void resetBarPosition();
    QString statusText() const;
    // The status line for these facts (statusText gives the presenter's own).
    static QString statusText(const DictationState &state, bool accessibilityGranted,
                              bool hotkeysActive, const ModelState &modelState, bool standInActive);
    // What a result card or editor asks of this presenter (held weakly).
    std::shared_ptr<ResultCardHost> resultCardHost();

signals:
    void barMessageChanged();
    void barSymbolChanged();
    void wrongSideHintChanged();
    void noticeChanged();
    // The bar was tapped while the keys cannot be used: the setup wants to be shown.
    void setupWanted();
    // The result card's button for the desktop's accessibility settings.
    void accessibilitySettingsWanted();

private:
    // The heads-up card's host: this presenter's settings, result editor and hovering.
    class CardHost;
    // The result card's and the result editor's host: the learner, the settings and the bar.
    class ResultHost;
    struct BarMessage
    {
        QString message;
        QString symbol;
        double seconds;
    };

    void makePanels();
    void makeCards();
    void stateChanged(const DictationState &state);
    void settingsChanged(const TesselSettings &previous);
    // After a dictation: why the built-in service is not there, when it is not.
    void sayServiceProblem(const DictationRecord &record);
    void announce(const QString &text);
    void sayOnBar(const BarMessage &message);
    // What the bar shows when no message is flashing: the kept sentence, or nothing.
    void showNotice();
    void setBarMessage(std::optional<QString> message);
    void setBarSymbol(QString symbol);
    void setWrongSideHint(std::optional<QString> hint);

    DictationController &m_controller;
    SettingsHolder &m_settings;
    SpeechModelHolder &m_speech;
    AccountModel &m_account;
    // Whether the keys can be used (the bar and the status line show it).
    PermissionsModel &m_permissions;
    std::shared_ptr<Clock> m_clock;
    std::function<void(const QString &)> m_announce;
    std::shared_ptr<HotkeyProvider> m_hotkeys;
    // Held weakly: the result card may ask after the model's parts have begun to go.
    const QPointer<EditLearner> m_learner;

    std::optional<QString> m_barMessage;
    QString m_barSymbol = QStringLiteral("character.book.closed.fill");
    std::optional<QString> m_wrongSideHint;

    // Panels are children of this object.
    HUDController *m_hud = nullptr;
    PillController *m_pill = nullptr;
    ResultBoxController *m_resultBox = nullptr;
    ResultEditorController *m_resultEditor = nullptr;
    // Shared by every floating card, so that their presents and dismisses share generations.
    std::shared_ptr<PanelMotion> m_panelMotion;

    Job m_barMessageClear;
    bool m_flashing = false; // a message shows for its seconds
    std::optional<BarMessage> m_notice; // kept until dismissed
    bool m_noticeAnnounced = false; // said aloud once, when it first shows
    std::optional<BarMessage> m_waitingBarMessage;
    bool m_serviceProblemSaid = false; // since the problem began
    std::optional<double> m_lastWrongSideFlash; // clock's now()
    Job m_wrongSideClear;
};
