#include "Shell/AppDelegate.h"

#include "AppModel.h"
#include "Shell/ModelParts.h"
#include "Shell/ModelSignInWindow.h"
#include "Shell/QuitSignals.h"

#include "Dictation/DictationController.h"
#include "Learning/EditLesson.h"
#include "Model/FirstDictationWarmUp.h"
#include "Model/Presenter.h"
#include "Panels/MathView.h"
#include "Store/SettingsStore.h"
#include "Windows/HistoryWindow.h"
#include "Windows/HistoryWiring.h"
#include "Windows/MainWindow.h"
#include "Windows/OnboardingView.h"
#include "Windows/SettingsView.h"
#include "Windows/VoiceLabWindow.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

AppDelegate::AppDelegate(AppServices services, QStringList arguments, QObject *parent)
    : QObject(parent), m_arguments(std::move(arguments)),
      m_model(std::make_unique<AppModel>(std::move(services))),
      m_signInWindow(std::make_unique<ModelSignInWindow>(*m_model))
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
        const HistoryWiring::Parts parts = ModelParts::history(*model);
        auto window = std::make_unique<HistoryWindow>(HistoryWiring::services(parts));
        HistoryWiring::follow(parts, window->view());
        return window;
    });
    m_windows.add(WindowRegistry::voiceLab, [] { return std::make_unique<VoiceLabWindow>(); });
    QPointer<AppDelegate> self(this);
    m_windows.add(WindowRegistry::home, [model, self]() -> std::unique_ptr<QWidget> {
        if (!model)
            return nullptr;
        auto window = std::make_unique<MainWindow>(ModelParts::home(*model));
        // The model's own request, so that the delegate and every other listener hear it.
        connect(window.get(), &MainWindow::setupAsked, model, &AppModel::setupAsked);
        window->openSettings = [self] {
            if (self)
                self->m_windows.open(WindowRegistry::settings);
        };
        return window;
    });
    m_windows.add(
        WindowRegistry::settings,
        [model]() -> std::unique_ptr<QWidget> {
            if (!model)
                return nullptr;
            return std::make_unique<SettingsView>(ModelParts::settings(*model));
        },
        // Developer mode is read at every opening (Alt held, or the stored switch).
        [model](const QWidget &window) {
            const auto *view = qobject_cast<const SettingsView *>(&window);
            return model && view
                && view->developer()
                != SettingsView::developerModeNow(model->settingsStore().defaults().get());
        });
    m_windows.add(WindowRegistry::setup, [this, model]() -> std::unique_ptr<QWidget> {
        if (!model)
            return nullptr;
        return std::make_unique<OnboardingWindow>(
            ModelParts::onboarding(*model), [this] { return setupStartPage(launchFacts()); },
            [this] { showHome(); });
    });
}

LaunchFacts AppDelegate::launchFacts() const
{
    LaunchFacts facts;
    facts.hasCompletedOnboarding = m_model->settings().hasCompletedOnboarding;
    const PermissionsModel &permissions = m_model->permissions();
    facts.accessibilityGranted = permissions.accessibilityGranted();
    facts.hotkeysActive = permissions.hotkeysActive();
    facts.microphoneGranted = permissions.microphoneGranted();
    facts.showOnboardingRequested = m_arguments.contains(QStringLiteral("--show-onboarding"));
    facts.launchedAtLogin = m_launchedAtLogin;
    return facts;
}

void AppDelegate::applicationDidFinishLaunching()
{
    m_launchedAtLogin = m_arguments.contains(loginItemArgument);
    m_model->launchedAtLogin = m_launchedAtLogin;

    connect(m_model.get(), &AppModel::setupAsked, this, &AppDelegate::showOnboarding,
            Qt::UniqueConnection);
    connect(m_model.get(), &AppModel::homeAsked, this, &AppDelegate::showHome,
            Qt::UniqueConnection);

    m_model->launch();

    // Until the first permission check answers, every permission reads as missing and the setup
    // window would come up (and take the keyboard) for a user who has granted them all.
    if (m_model->permissions().known()) {
        openFirstWindow();
        return;
    }
    connect(&m_model->permissions(), &PermissionsModel::knownChanged, this,
            &AppDelegate::openFirstWindow, Qt::SingleShotConnection);
}

void AppDelegate::openFirstWindow()
{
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
    FirstDictationWarmUp::whenReady(m_model->speechModel());
    // The formula renderer's process starts with the application, not with the first result,
    // but once the first window is up and drawn: it warms its web engine and KaTeX meanwhile.
    const QPointer<Presenter> presenter(&m_model->presenter());
    QTimer::singleShot(rendererWarmUpDelayMs, presenter, [presenter] {
        if (presenter)
            MathView::warmUp(presenter);
    });
}

void AppDelegate::showOnboarding()
{
    if (!m_windows.has(WindowRegistry::setup)) {
        // Until the setup window exists, the main window (or its stand-in) is where setup
        // starts from, so that a first launch shows the user something.
        showHome();
        return;
    }
    // Opened again while it shows: a fresh view at the first unfinished page, not just a raise.
    if (auto *window = qobject_cast<OnboardingWindow *>(m_windows.existing(WindowRegistry::setup));
        window && window->isVisible())
        window->refill();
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
    if (m_model->controller().dictationOnItsWay())
        QuitSignals::extend(dictationAtQuitMs);
    m_model->keepDictationAtQuit(std::max(0, QuitSignals::remainingMs() - restOfQuitMs) / 1000.0);
    if (const auto &muter = m_model->controller().muter())
        muter->restore();
}
