#include "Shell/AppDelegate.h"

#include "Dictation/DictationController.h"
#include "Learning/EditLesson.h"
#include "Windows/HistoryWindow.h"
#include "Windows/MainWindow.h"
#include "Windows/OnboardingView.h"
#include "Windows/SettingsView.h"
#include "Windows/VoiceLabWindow.h"

#include <QPointer>

AppDelegate::AppDelegate(AppModel::Services services, QStringList arguments, QObject *parent)
    : QObject(parent), m_arguments(std::move(arguments)),
      m_model(std::make_unique<AppModel>(std::move(services)))
{
    registerWindows();
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::registerWindows()
{
    QPointer<AppModel> model(m_model.get());
    m_windows.add(WindowRegistry::history, [model]() -> std::unique_ptr<QWidget> {
        if (!model)
            return nullptr;
        HistoryServices services;
        services.history = model->history().get();
        services.corrections = model->corrections().get();
        services.clock = model->clock();
        services.talkKey
            = [model] { return model ? model->settings().talkKey : TesselSettings {}.talkKey; };
        services.learn = [model](const DictationRecord &record, const QString &edited) {
            if (model)
                model->learn(record, edited);
        };
        return std::make_unique<HistoryWindow>(std::move(services));
    });
    m_windows.add(WindowRegistry::voiceLab, [] { return std::make_unique<VoiceLabWindow>(); });
    QPointer<AppDelegate> self(this);
    m_windows.add(WindowRegistry::home, [model, self]() -> std::unique_ptr<QWidget> {
        if (!model)
            return nullptr;
        auto window = std::make_unique<MainWindow>(*model);
        window->openSettings = [self] {
            if (self)
                self->m_windows.open(WindowRegistry::settings);
        };
        return window;
    });
    m_windows.add(WindowRegistry::settings, [model]() -> std::unique_ptr<QWidget> {
        if (!model)
            return nullptr;
        return std::make_unique<SettingsView>(*model);
    });
    m_windows.add(WindowRegistry::setup, [this, model]() -> std::unique_ptr<QWidget> {
        if (!model)
            return nullptr;
        return std::make_unique<OnboardingWindow>(
            *model, [this] { return setupStartPage(launchFacts()); }, [this] { showHome(); });
    });
}

LaunchFacts AppDelegate::launchFacts() const
{
    LaunchFacts facts;
    facts.hasCompletedOnboarding = m_model->settings().hasCompletedOnboarding;
    facts.accessibilityGranted = m_model->accessibilityGranted();
    facts.hotkeysActive = m_model->hotkeysActive();
    facts.microphoneGranted = m_model->microphoneGranted();
    facts.showOnboardingRequested = m_arguments.contains(QStringLiteral("--show-onboarding"));
    facts.launchedAtLogin = m_launchedAtLogin;
    return facts;
}

void AppDelegate::applicationDidFinishLaunching()
{
    m_launchedAtLogin = m_arguments.contains(loginItemArgument);

    QPointer<AppDelegate> self(this);
    m_model->showSetup = [self] {
        if (self)
            self->showOnboarding();
    };
    m_model->showHome = [self] {
        if (self)
            self->showHome();
    };

    m_model->launch();

    switch (firstWindow(launchFacts())) {
    case FirstWindow::none:
        break;
    case FirstWindow::home:
        showHome();
        break;
    case FirstWindow::setup:
        showOnboarding();
        break;
    }
}

void AppDelegate::showOnboarding()
{
    if (!m_windows.has(WindowRegistry::setup)) {
        // Until the setup window exists, the main window (or its stand-in) is where setup
        // starts from, so that a first launch shows the user something.
        showHome();
        return;
    }
    m_windows.open(WindowRegistry::setup);
}

void AppDelegate::showHome()
{
    m_windows.open(WindowRegistry::home);
}

bool AppDelegate::applicationShouldHandleReopen()
{
    if (QWidget *visible = m_windows.visibleWindow()) {
        visible->raise();
        visible->activateWindow();
    } else {
        showHome();
    }
    return true;
}

void AppDelegate::applicationWillTerminate()
{
    if (const auto &muter = m_model->controller().muter)
        muter->restore();
}
