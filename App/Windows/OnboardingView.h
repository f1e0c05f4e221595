#pragma once

#include "Panels/ReduceMotion.h"
#include "Windows/OnboardingFlow.h"
#include "Windows/OnboardingPage.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class AccountModel;
class Clock;
class PermissionsModel;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;
class RepeatingTimer;
class SettingsHolder;

// What the setup window reads of the application model; every part outlives the window.
struct OnboardingParts
{
    SettingsHolder *settings = nullptr;
    AccountModel *account = nullptr;
    PermissionsModel *permissions = nullptr;
    std::shared_ptr<Clock> clock;
    // Builds a page's content (OnboardingPages::make over what the pages read).
    std::function<QWidget *(OnboardingPage page, QWidget *parent)> makePage;
};

// How the last page change animates.
struct PageTransition
{
    bool fadeOnly = false; // reduce motion: a plain cross-fade
    int enterFrom = 0; // horizontal offset the new page moves in from
    int leaveTo = 0; // horizontal offset the old page moves out to
    int durationMs = 0;
};

// The setup window's content: the current page in a scroll area, a divider and a footer with
// progress dots, "Back" and the next button. Re-reads the permissions once a second while it
// lives. Main thread only.
class OnboardingView : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize size {620, 590};
    // After the view moved on by itself (signing in), keys are dropped this long: they were
    // meant for the page that was there, and the user has not seen the new one yet.
    static constexpr double settleSeconds = 0.6;

    OnboardingView(OnboardingParts parts, OnboardingPage start, bool forward,
                   std::function<void()> finish, ReduceMotion reduceMotion = {},
                   QWidget *parent = nullptr);
    ~OnboardingView() override;

    OnboardingPage page() const { return m_page; }
    bool forward() const { return m_forward; }
    QWidget *content() const { return m_content; }
    QPushButton *backButton() const { return m_back; }
    QPushButton *nextButton() const { return m_next; }
    QWidget *dots() const { return m_dots; }
    const PageTransition &lastTransition() const { return m_transition; }

    OnboardingFacts facts() const;
    bool skipping() const;
    QString nextTitle() const;
    // The button that Return presses now: the footer's next button, or the page's own
    // prominent button while the page may be skipped.
    QPushButton *defaultButton() const;

    // Moves `delta` pages; nothing when that leaves the pages.
    void go(int delta);
    // Marks setup as done and calls `finish`.
    void complete();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showPage(OnboardingPage page);
    // Ends the running page change at once: the leaving picture goes, the page stands still.
    void finishTransition();
    void refreshFooter();
    // The page's controls before Back and Continue; the focus in the field to fill in, else on
    // the way forward.
    void orderFocus();
    // The focus in the page's field, else on what Return presses, else on the view itself.
    void placeFocus();
    void next();
    void pressDefault();
    // Moves on to the next page without the user asking.
    void moveOnByItself();
    // Whether `event` is a key meant for the page that was there before the view moved on.
    bool isStaleKey(QObject *receiver, const QEvent *event);

    OnboardingParts m_parts;
    OnboardingPage m_page;
    bool m_forward;
    std::function<void()> m_finish;
    ReduceMotion m_reduceMotion;
    bool m_needsSignIn;
    PageTransition m_transition;

    QScrollArea *m_scroll;
    QWidget *m_frame;
    QVBoxLayout *m_frameLayout;
    QPointer<QWidget> m_content;
    QPointer<QLabel> m_leaving; // the previous page's picture while it fades out
    QWidget *m_dots;
    QPushButton *m_back;
    QPushButton *m_next;
    QPointer<QPushButton> m_default; // what Return pressed at the last refresh
    QPointer<QWidget> m_field; // the page's field to fill in, if any
    bool m_placing = false; // the page's focus not placed on a control yet
    QPointer<QWidget> m_borrowed; // Back or Continue, focused by the window before placement
    QVariantAnimation *m_animation;
    std::unique_ptr<RepeatingTimer> m_refresh;
    std::optional<double> m_movedByItselfAt; // on the parts' clock
};

// The setup window: a fresh view at the start page each time it is shown.
class OnboardingWindow : public QWidget
{
    Q_OBJECT

public:
    OnboardingWindow(OnboardingParts parts, std::function<OnboardingPage()> startPage,
                     std::function<void()> finished, QWidget *parent = nullptr);

    OnboardingView *view() const { return m_view; }
    // A new view at a newly chosen start page, as each opening of the window gets.
    void refill();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    OnboardingParts m_parts;
    std::function<OnboardingPage()> m_startPage;
    std::function<void()> m_finished;
    QPointer<OnboardingView> m_view;
};
