#include "Shell/TesselApp.h"

#include "AppModel.h"
#include "Model/Updater.h"

#include "Dictation/DictationController.h"
#include "Insertion/UnicodeMath.h"
#include "Model/BrowserWebSignIn.h"
#include "Model/DesktopEntry.h"
#include "Model/LocalServiceLauncher.h"
#include "Model/SingleInstance.h"
#include "Platform/Secret/SecretStore.h"
#include "Shell/AppDelegate.h"
#include "Shell/CommandLineMode.h"
#include "Shell/MenuBarIcon.h"
#include "Shell/MenuContent.h"
#include "Shell/QuitSignals.h"
#include "Store/SettingsStore.h"
#include "Style/DesktopColorScheme.h"
#include "Style/TrayIcons.h"
#include "Style/WindowAppearance.h"
#include "Support/Files.h"
#include "Support/Logging.h"
#include "Tessel.h"
#include "Validation/KaTeXEngine.h"
#include "Windows/SettingsView.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QMetaProperty>
#include <QTimer>
#include <cstdio>

namespace {

MenuFacts menuFacts(AppDelegate &delegate)
{
    const AppModel &model = delegate.model();
    const DictationController &controller = model.controller();
    MenuFacts facts;
    facts.statusText = model.presenter().statusText();
    facts.talkKey = model.settings().talkKey;
    if (const auto &last = controller.lastRecord())
        facts.lastResultReadable = UnicodeMath(KaTeXEngine::shared()).readable(last->output);
    facts.lastResultIsEditable = controller.lastResultIsEditable();
    facts.showBar = model.settings().showTesselBar;
    facts.hasBarPlacement = model.settings().barPlacement.has_value();
    // Read afresh at every build; nobody is told when it changes.
    facts.developerMode
        = SettingsStore::standardDefaults()->value(QStringLiteral("developerMode")).toBool();
    facts.hasUpdateController = model.updater().controller() != nullptr;
    const WindowRegistry &windows = delegate.windows();
    facts.hasSettingsWindow = windows.has(WindowRegistry::settings);
    facts.hasHistoryWindow = windows.has(WindowRegistry::history);
    facts.hasVoiceLabWindow = windows.has(WindowRegistry::voiceLab);
    facts.hasHomeWindow = windows.has(WindowRegistry::home);
    facts.hasSetupWindow = windows.has(WindowRegistry::setup);
    return facts;
}

void perform(AppDelegate &delegate, MenuAction action)
{
    AppModel &model = delegate.model();
    switch (action) {
    case MenuAction::none:
        break;
    case MenuAction::pasteLastAgain:
        model.controller().pasteLastAgain();
        break;
    case MenuAction::editLastResult:
        model.presenter().openResultEditor();
        break;
    case MenuAction::copyLastResult:
        // The output as inserted, LaTeX and all, not the readable form the menu shows.
        if (const auto &last = model.controller().lastRecord()) {
            QClipboard *clipboard = QGuiApplication::clipboard();
            clipboard->clear();
            clipboard->setText(last->output);
        }
        break;
    case MenuAction::openSettings:
        delegate.windows().open(WindowRegistry::settings);
        break;
    case MenuAction::openHistory:
        delegate.windows().open(WindowRegistry::history);
        break;
    case MenuAction::resetBarPosition:
        model.presenter().resetBarPosition();
        break;
    case MenuAction::openVoiceLab:
        delegate.windows().open(WindowRegistry::voiceLab);
        break;
    case MenuAction::openHome:
        emit model.homeAsked();
        break;
    case MenuAction::openSetup:
        emit model.setupAsked();
        break;
    case MenuAction::checkForUpdates:
        if (const UpdateController *updates = model.updater().controller())
            updates->checkForUpdates();
        break;
    case MenuAction::quit:
        QCoreApplication::quit();
        break;
    }
}

// Every change the model announces rebuilds the menu (once per turn of the event loop).
void rebuildOnChanges(QObject *source, MenuContent &menu)
{
    const QMetaObject *meta = source->metaObject();
    const QMetaMethod rebuild
        = menu.metaObject()->method(menu.metaObject()->indexOfSlot("scheduleRebuild()"));
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.hasNotifySignal())
            QObject::connect(source, property.notifySignal(), &menu, rebuild);
    }
}

// A launch with parlo: addresses comes from the browser, for the sign-in; it is no reopen.
// True when this process is the one to run; otherwise the launch went to the running one (or
// could not), and the process ends with `status`.
bool becomeTheRunningInstance(SingleInstance &instance, const QStringList &arguments, int &status)
{
    // A first that ends while this one waits for it leaves the lock to this one.
    constexpr int attempts = 3;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (instance.acquire())
            return true;
        if (!instance.failure().isEmpty()) {
            qCCritical(lcShell, "%s", qUtf8Printable(instance.failure()));
            // Started from a menu or at log-in, nobody reads the error stream.
            QMessageBox box(QMessageBox::Critical, QStringLiteral("Parlo can\u2019t start"), {},
                            QMessageBox::Ok);
            box.setTextFormat(Qt::PlainText);
            box.setText(QStringLiteral("Parlo can\u2019t start. ") + instance.failure());
            box.exec();
            status = 1;
            return false;
        }
        if (instance.forward(arguments.mid(1))) {
            status = 0;
            return false;
        }
        if (SingleInstance::heldByAnother(instance.folder()))
            break;
    }
    qCCritical(lcShell, "Parlo is already running but did not answer.");
    status = 1;
    return false;
}

// The tray icon and the menu follow the dictation's state and its last record.
void followDictation(AppDelegate &delegate, MenuBarIcon &icon, MenuContent &menu)
{
    DictationController &controller = delegate.model().controller();
    QObject::connect(&controller, &DictationController::stateChanged, &icon,
                     [&icon](const DictationState &state) { icon.showState(state.kind()); });
    QObject::connect(&controller, &DictationController::stateChanged, &menu,
                     &MenuContent::scheduleRebuild);
    QObject::connect(&controller, &DictationController::lastRecordChanged, &menu,
                     &MenuContent::scheduleRebuild);
    rebuildOnChanges(&delegate.model(), menu);
}

void followLaterLaunches(SingleInstance &instance, AppDelegate &delegate)
{
    // The browser's sign-in callback arrives as a later launch carrying a parlo: address; it
    // goes to the waiting web sign-in, which takes it only while one waits, and only once.
    QObject::connect(&instance, &SingleInstance::requested, &delegate,
                     [&delegate](const QStringList &again) {
                         switch (CommandLineMode::laterLaunch(again)) {
                         case CommandLineMode::LaterLaunch::signInCallback:
                             if (BrowserWebSignIn *web = delegate.model().account().browserSignIn())
                                 web->handOver(again);
                             break;
                         case CommandLineMode::LaterLaunch::setup:
                             delegate.showOnboarding();
                             break;
                         case CommandLineMode::LaterLaunch::reopen:
                             delegate.applicationShouldHandleReopen();
                             break;
                         }
                     });
}

} // namespace

namespace TesselApp {

int run(int &argc, char **argv, const QStringList &arguments)
{
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(Tessel::bundleIdentifier);
    // Closing the last window never quits: the tray item stays.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Every window in the desktop's light or dark appearance, never a mix.
    const WindowAppearance appearance(DesktopColorScheme::shared());
    QApplication::setWindowIcon(TrayIcons::applicationIcon());

    // Two running at once would write the same history and corrections side by side.
    SingleInstance instance;
    int status = 0;
    if (!becomeTheRunningInstance(instance, arguments, status))
        return status;

    DesktopEntry::install(Files::applicationSupportFolder(),
                          QCoreApplication::applicationFilePath());
    QuitSignals quitSignals;

    SettingsView::setDeveloperRequested(arguments.contains(QStringLiteral("--developer")));
    AppDelegate delegate(AppServices::real(), arguments);
    // The built-in service address is this user's Parlo service on this computer: found through
    // its data folder, or started, with the user's Gemini key handed over its standard input.
    AppModel &model = delegate.model();
    FormatterHolder &formatting = model.formatterHolder();
    LocalServiceLauncher localService;
    // A service that could not start, or keeps stopping, says why where the formatter's status
    // and the sign-in show; once it is back both ask it again.
    localService.problemChanged = [&formatting, &model] {
        formatting.refreshFormatting();
        model.account().builtInServiceUpdated();
    };
    localService.ensureRunning(model.settings().serverURL(), formatting.geminiKey());
    // It answers where it chose to: the formatter is built again for that address (the key went
    // over with the start).
    formatting.installFormatter();
    const QMetaObject::Connection handOver = QObject::connect(
        &formatting, &FormatterHolder::keyInstalled,
        [&localService](const std::optional<QString> &key) { localService.handOverKey(key); });
    MenuContent menu([&delegate] { return menuFacts(delegate); },
                     [&delegate](MenuAction action) { perform(delegate, action); });
    MenuBarIcon icon(menu.menu());

    followDictation(delegate, icon, menu);

    followLaterLaunches(instance, delegate);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, [&delegate] {
        delegate.applicationWillTerminate();
        // A keychain call the service never answers would otherwise hold the exit.
        SecretStore::endAll();
    });
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });

    app.exec();
    QObject::disconnect(handOver); // the launcher goes first
    localService.problemChanged = nullptr;
    return 0;
}

} // namespace TesselApp
