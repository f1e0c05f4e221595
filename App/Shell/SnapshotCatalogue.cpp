#include "Shell/SnapshotCatalogue.h"

#include "AppModel.h"
#include "Dictation/DictationController.h"
#include "Panels/HUDView.h"
#include "Panels/PillHover.h"
#include "Panels/PillLayout.h"
#include "Panels/PillView.h"
#include "Panels/ResultBoxView.h"
#include "Panels/ResultEditorModel.h"
#include "Panels/ResultEditorView.h"
#include "Shell/ModelParts.h"
#include "Shell/SnapshotSamples.h"
#include "Windows/MainWindow.h"
#include "Windows/OnboardingView.h"
#include "Windows/SettingsView.h"
#include "Windows/SignInPanel.h"
#include "Windows/SignInWindowController.h"
#include "Windows/WindowFit.h"

#include <QTabWidget>
#include <QVBoxLayout>
#include <memory>

namespace SnapshotCatalogue {

namespace {

// What the steps share while the run goes on: the sample records once made, the editor model of
// both editor pictures, the bar's hover and layout objects of the current bar picture.
struct RunState
{
    DictationRecord resultCard;
    DictationRecord card;
    std::shared_ptr<ResultEditorModel> editor;
    std::unique_ptr<PillHover> hover;
    std::unique_ptr<PillLayout> layout;
};

// `content` inside a box `width` points wide, padded by `padding` on every edge.
QWidget *framed(QWidget *content, int width, int padding)
{
    auto *frame = new QWidget;
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(content, 0, Qt::AlignHCenter);
    frame->setFixedWidth(width);
    return frame;
}

// The sign-in panel on the model's account. The pictures' model has no account operations, so
// nothing the panel asks for goes out.
SignInPanel *signInPanel(AppModel &model)
{
    return new SignInPanel(SignInPanelModel::of(model.account(), model.settingsHolder()));
}

// The heads-up card in `state`, as its panel shows it. A still: the card's own time runs out
// while a slow picture is drawn, and its dismissal must not reach the picture.
HUDView *hudView(AppModel &model, const DictationState &state)
{
    auto *view = new HUDView([](int) {});
    DictationController &controller = model.controller();
    view->setMeter(&controller.meter());
    view->setLastResultIsEditable(controller.lastResultIsEditable());
    view->setState(state);
    return view;
}

// The bar drawn from the model's and the controller's values, kept current while it settles.
// `setUp`: drawn as on a computer where setup is done (typing allowed, the key heard), which
// the pictures' services never are; without it an idle bar shows only its blocked look.
PillView *pillView(AppModel &model, RunState &state, bool setUp = false)
{
    // The bar appears in its phase at once, as a bar that has been on screen all along would
    // look; later changes animate.
    auto first = std::make_shared<bool>(true);
    auto *view = new PillView(state.hover.get(), state.layout.get(), {}, nullptr,
                              [first] { return std::exchange(*first, false); });
    view->setMeter(&model.controller().meter());
    model.presenter().followBar(view, [view, setUp](PillFacts facts) {
        if (setUp) {
            facts.accessibilityGranted = true;
            facts.hotkeysActive = true;
        }
        view->setFacts(facts);
    });
    return view;
}

void assign(AppModel &model, const std::function<void(TesselSettings &)> &change)
{
    TesselSettings settings = model.settings();
    change(settings);
    model.setSettings(std::move(settings));
}

SnapshotStep window(QString name, QSize size, std::function<QWidget *()> content,
                    std::function<void()> before = {})
{
    return {std::move(before),
            {std::move(name), size, SnapshotBackdrop::window, std::move(content)}};
}

// A content in a frame of its own width, centred in the picture.
SnapshotStep framedWindow(QString name, QSize size, std::function<QWidget *()> content)
{
    SnapshotStep step = window(std::move(name), size, std::move(content));
    step.picture.fit = SnapshotFit::centre;
    return step;
}

SnapshotStep panel(QString name, QSize size, SnapshotBackdrop backdrop,
                   std::function<QWidget *()> content, std::function<void()> before = {})
{
    // The cards keep their own size; the bar fills its panel exactly.
    const SnapshotFit fit
        = backdrop == SnapshotBackdrop::bar ? SnapshotFit::fill : SnapshotFit::centre;
    return {std::move(before), {std::move(name), size, backdrop, std::move(content), fit}};
}

} // namespace

std::vector<SnapshotStep> steps(AppModel &model)
{
    auto state = std::make_shared<RunState>();
    AppModel *m = &model;
    std::vector<SnapshotStep> steps;

    for (const OnboardingPage page : allCases<OnboardingPage>())
        steps.push_back(
            window(QStringLiteral("onboarding-%1-%2").arg(int(page)).arg(rawValue(page)),
                   {620, 590}, [m, page] {
                       return new OnboardingView(ModelParts::onboarding(*m), page, true, [] {});
                   }));

    steps.push_back(framedWindow(QStringLiteral("sign-in"), {480, 420},
                                 [m] { return framed(signInPanel(*m), 480, 28); }));
    // The sign-in window of a user signed in here whose keyring is locked.
    steps.push_back(framedWindow(QStringLiteral("sign-in-keyring"), {480, 600}, [m] {
        return SignInWindowController::content(
            signInPanel(*m), AccountModel::keyringSentence(Keychain::KeyringState::locked));
    }));

    steps.push_back(window(QStringLiteral("home"), MainWindow::initialSize, [m] {
        return new MainWindow(ModelParts::home(*m), {}, MainWindowSection::home);
    }));
    for (const MainWindowSection section :
         {MainWindowSection::history, MainWindowSection::dictionary, MainWindowSection::help}) {
        std::function<void()> before;
        if (section == MainWindowSection::history)
            before = [m] {
                assign(*m, [](TesselSettings &s) {
                    s.dictionaryWords = SnapshotSamples::dictionaryWords();
                });
            };
        steps.push_back(window(
            QStringLiteral("home-") + rawValue(section).toLower(), MainWindow::initialSize,
            [m, section] { return new MainWindow(ModelParts::home(*m), {}, section); },
            std::move(before)));
    }

    // The settings window as it opens on a 1366×768 desktop: as tall as the tab shown needs
    // (within the room), its scroll bar where the tab is taller. Measured when drawn, after the
    // step's change to the settings.
    const auto settingsTab = [m](int tab) {
        auto *view = new SettingsView(ModelParts::settings(*m));
        view->tabs()->setCurrentIndex(tab);
        view->setFixedSize(
            view->fittedSize(WindowFit::room(QRect(0, 0, 1366, 768), WindowFit::frameOf(nullptr))));
        return view;
    };
    steps.push_back(
        window(QStringLiteral("settings"), {}, [settingsTab] { return settingsTab(1); }));
    steps.push_back(
        window(QStringLiteral("settings-general"), {}, [settingsTab] { return settingsTab(0); }));
    steps.push_back(window(
        QStringLiteral("settings-output"), {}, [settingsTab] { return settingsTab(2); },
        [m] {
            assign(*m, [](TesselSettings &s) { s.perAppDelimiters = SnapshotSamples::notation(); });
        }));

    for (const Placement::Reason reason :
         {Placement::Reason::nothingFocused, Placement::Reason::notAllowedToType,
          Placement::Reason::passwordField}) {
        std::function<void()> before;
        if (reason == Placement::Reason::nothingFocused)
            before = [m, state] {
                assign(*m, [](TesselSettings &s) { s.perAppDelimiters.clear(); });
                state->resultCard = SnapshotSamples::resultCardRecord();
            };
        steps.push_back(panel(
            QStringLiteral("resultbox-") + rawValue(reason), {320, 190}, SnapshotBackdrop::clear,
            [m, state, reason] {
                return new ResultBoxView(
                    Placement {state->resultCard, reason}, [] {}, m->presenter().resultCardHost(),
                    m->clock());
            },
            std::move(before)));
    }

    steps.push_back(panel(
        QStringLiteral("card-math"), {460, 190}, SnapshotBackdrop::clear,
        [m, state] { return hudView(*m, DictationState::result(state->card)); },
        [m, state] {
            state->card = SnapshotSamples::cardRecord();
            m->controller().previewState(DictationState::result(state->card));
        }));

    for (const bool inPlace : {true, false}) {
        std::function<void()> before;
        if (inPlace)
            before = [state] {
                state->editor = std::make_shared<ResultEditorModel>(state->card.output);
            };
        const QString destination
            = inPlace ? QStringLiteral("Canvas") : QStringLiteral("Google Docs");
        steps.push_back(panel(
            inPlace ? QStringLiteral("editor") : QStringLiteral("editor-docs"),
            {460, inPlace ? 250 : 280}, SnapshotBackdrop::clear,
            [m, state, inPlace, destination] {
                return new ResultEditorView(
                    state->editor, inPlace, destination, [] {}, [] {}, [](int) {},
                    displayName(m->settings().talkKey), &m->controller());
            },
            std::move(before)));
    }

    steps.push_back(panel(
        QStringLiteral("card-error"), {460, 120}, SnapshotBackdrop::clear,
        [m] { return hudView(*m, DictationState::error(SnapshotSamples::cardErrorMessage)); },
        [m] {
            m->controller().previewState(DictationState::error(SnapshotSamples::cardErrorMessage));
        }));

    // Each bar picture gets its own hover and layout objects, made with its step.
    const auto barObjects = [state] {
        state->hover = std::make_unique<PillHover>();
        state->layout = std::make_unique<PillLayout>();
    };
    const auto bar
        = [m, state, barObjects](QString name, std::function<void()> change, bool setUp = false) {
              return panel(
                  QStringLiteral("bar-") + name, {360, 48}, SnapshotBackdrop::bar,
                  [m, state, setUp] { return pillView(*m, *state, setUp); },
                  [barObjects, change = std::move(change)] {
                      barObjects();
                      change();
                  });
          };
    for (int i = 0; i < 5; ++i)
        steps.push_back(bar(SnapshotSamples::barStates({}).at(i).name, [m, state, i] {
            m->controller().previewState(SnapshotSamples::barStates(state->card).at(i).state);
        }));
    // A message and the wrong-side hint show only on a bar that is not blocked.
    steps.push_back(bar(
        QStringLiteral("message"),
        [m] {
            m->controller().previewState(DictationState::idle());
            m->presenter().flashOnBar(SnapshotSamples::barMessage, SnapshotSamples::barSymbol);
        },
        true));
    steps.push_back(bar(
        QStringLiteral("hint"), [m] { m->presenter().wrongSide(HotkeyKey::rightOption); }, true));
    return steps;
}

} // namespace SnapshotCatalogue
