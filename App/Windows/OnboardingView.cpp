#include "Windows/OnboardingView.h"

#include "Model/AccountModel.h"
#include "Model/PermissionsModel.h"
#include "Model/RepeatingTimer.h"
#include "Model/SettingsHolder.h"
#include "Support/AsyncClock.h"
#include "Tessel.h"
#include "Windows/OnboardingPages.h"

#include "Windows/WheelGuard.h"
#include "Windows/WindowKeys.h"

#include <QApplication>
#include <QCheckBox>
#include <QEasingCurve>
#include <QFocusEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

constexpr int slide = 28;
constexpr int sideMargin = 40;

// One capsule per page; the current one wide and accent-filled.
class ProgressDots : public QWidget
{
public:
    explicit ProgressDots(QWidget *parent) : QWidget(parent) { }

    void setPage(OnboardingPage page)
    {
        m_page = page;
        setAccessibleName(OnboardingFlow::stepLabel(page));
        update();
    }

    QSize sizeHint() const override
    {
        return {18 + (OnboardingFlow::pageCount - 1) * 7 + (OnboardingFlow::pageCount - 1) * 6, 7};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor other = palette().color(QPalette::PlaceholderText);
        other.setAlphaF(0.35);
        double x = 0;
        const double y = (height() - 7) / 2.0;
        for (int i = 0; i < OnboardingFlow::pageCount; ++i) {
            const bool current = i == static_cast<int>(m_page);
            const double width = current ? 18 : 7;
            painter.setBrush(current ? palette().color(QPalette::Highlight) : other);
            painter.drawRoundedRect(QRectF(x, y, width, 7), 3.5, 3.5);
            x += width + 6;
        }
    }

private:
    OnboardingPage m_page = OnboardingPage::welcome;
};

} // namespace

OnboardingView::OnboardingView(OnboardingParts parts, OnboardingPage start, bool forward,
                               std::function<void()> finish, ReduceMotion reduceMotion,
                               QWidget *parent)
    : QWidget(parent), m_parts(std::move(parts)), m_page(start), m_forward(forward),
      m_finish(std::move(finish)), m_reduceMotion(std::move(reduceMotion)),
      m_needsSignIn(m_parts.account->needsSignIn()), m_scroll(new QScrollArea(this)),
      m_frame(new QWidget), m_frameLayout(new QVBoxLayout(m_frame)), m_dots(new ProgressDots(this)),
      m_back(new QPushButton(QStringLiteral("Back"), this)), m_next(new QPushButton(this)),
      m_animation(new QVariantAnimation(this))
{
    resize(size);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page's own controls take the focus; the area scrolls to whichever has it.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_frameLayout->setContentsMargins(sideMargin, 36, sideMargin, 20);
    m_scroll->setWidget(m_frame);
    guardWheel(m_scroll);
    column->addWidget(m_scroll, 1);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(24, 14, 24, 14);
    // The outer column has no spacing; the footer keeps the style's own between its buttons.
    footer->setSpacing(std::max(8, style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing)));
    footer->addWidget(m_dots, 0, Qt::AlignVCenter);
    footer->addStretch(1);
    footer->addWidget(m_back);
    footer->addWidget(m_next);
    column->addLayout(footer);
    for (QPushButton *b : {m_back, m_next}) {
        b->setAutoDefault(false);
        b->installEventFilter(this);
    }

    connect(m_back, &QPushButton::clicked, this, [this] { go(-1); });
    connect(m_next, &QPushButton::clicked, this, &OnboardingView::next);
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &OnboardingView::pressDefault);
    }

    const auto refresh = [this] { refreshFooter(); };
    for (auto signal :
         {&PermissionsModel::microphoneGrantedChanged,
          &PermissionsModel::accessibilityGrantedChanged, &PermissionsModel::hotkeysActiveChanged})
        connect(m_parts.permissions, signal, this, refresh);
    // Signing in moves on by itself, but only from the sign-in page and only on a change.
    const auto signInChanged = [this] {
        const bool needs = m_parts.account->needsSignIn();
        const bool changedToSignedIn = m_needsSignIn && !needs;
        m_needsSignIn = needs;
        refreshFooter();
        if (changedToSignedIn && m_page == OnboardingPage::signIn)
            moveOnByItself();
    };
    for (auto signal : {&AccountModel::signedInChanged, &AccountModel::accountStatusChanged})
        connect(m_parts.account, signal, this, signInChanged);
    connect(m_parts.settings, &SettingsHolder::changed, this, signInChanged);

    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    // While the desktop announces its changes the model checks on each notice and now and then
    // on its own; the window adds checks of its own only where no notices come.
    if (!m_parts.permissions->hearsNotices())
        m_refresh = std::make_unique<RepeatingTimer>(m_parts.clock, 1.0,
                                                     [this] { m_parts.permissions->refresh(); });
    showPage(m_page);
    m_animation->setDuration(0);
}

OnboardingView::~OnboardingView() = default;

OnboardingFacts OnboardingView::facts() const
{
    const PermissionsModel &p = *m_parts.permissions;
    return {p.microphoneGranted(), p.accessibilityGranted(), p.hotkeysActive(),
            m_parts.account->needsSignIn()};
}

bool OnboardingView::skipping() const
{
    return OnboardingFlow::skipping(m_page, facts());
}

QString OnboardingView::nextTitle() const
{
    return OnboardingFlow::nextTitle(m_page, facts());
}

QPushButton *OnboardingView::defaultButton() const
{
    if (!skipping())
        return m_next;
    if (!m_content)
        return nullptr;
    for (QPushButton *button : m_content->findChildren<QPushButton *>())
        if (button->property("prominent").toBool() && button->isVisibleTo(m_content))
            return button;
    return nullptr;
}

void OnboardingView::go(int delta)
{
    const std::optional<OnboardingPage> target = OnboardingFlow::moved(m_page, delta);
    if (!target)
        return;
    m_forward = delta > 0;
    m_page = *target;
    showPage(m_page);
}

void OnboardingView::complete()
{
    TesselSettings settings = m_parts.settings->settings();
    settings.hasCompletedOnboarding = true;
    m_parts.settings->set(settings);
    if (m_finish)
        m_finish();
}

void OnboardingView::showPage(OnboardingPage page)
{
    // A transition still running ends here: its picture goes and its page stands still, so a
    // quick second change never leaves an earlier page's picture behind.
    finishTransition();
    // The old page leaves as a picture that fades (and slides) out over the new one.
    QLabel *leaving = nullptr;
    if (m_content) {
        if (m_scroll->viewport()->isVisible()) {
            leaving = new QLabel(m_scroll->viewport());
            leaving->setPixmap(m_scroll->viewport()->grab());
            leaving->setGeometry(m_scroll->viewport()->rect());
            leaving->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        m_frameLayout->removeWidget(m_content);
        // The page may be replaced from inside one of its own handlers (a code's Return that
        // signs in): it goes once that handler has returned. The view holds the focus meanwhile,
        // so that hiding the page does not pass it on to Back.
        if (m_content->isAncestorOf(QApplication::focusWidget()))
            setFocus(Qt::OtherFocusReason);
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = m_parts.makePage(page, m_frame);
    m_frameLayout->addWidget(m_content);
    static_cast<ProgressDots *>(m_dots)->setPage(page);
    refreshFooter();
    orderFocus();

    const bool reduce = m_reduceMotion();
    m_transition.fadeOnly = reduce;
    m_transition.enterFrom = reduce ? 0 : (m_forward ? slide : -slide);
    m_transition.leaveTo = reduce ? 0 : (m_forward ? -slide : slide);
    m_transition.durationMs = reduce ? 150 : 380;

    QEasingCurve curve(reduce ? QEasingCurve::OutCubic : QEasingCurve::BezierSpline);
    if (!reduce)
        curve.addCubicBezierSegment({0.25, 1.0}, {0.5, 1.0}, {1.0, 1.0});
    m_animation->setEasingCurve(curve);
    m_animation->setDuration(m_transition.durationMs);
    auto *entering = new QGraphicsOpacityEffect(m_content);
    m_content->setGraphicsEffect(entering);
    QGraphicsOpacityEffect *leavingEffect = nullptr;
    if (leaving) {
        leavingEffect = new QGraphicsOpacityEffect(leaving);
        leaving->setGraphicsEffect(leavingEffect);
        leaving->show();
    }
    const PageTransition t = m_transition;
    QPointer<QWidget> content = m_content;
    QPointer<QLabel> old = leaving;
    m_leaving = leaving;
    connect(m_animation, &QVariantAnimation::valueChanged, this, [=, this](const QVariant &v) {
        const double p = v.toDouble();
        const int shift = qRound(t.enterFrom * (1 - p));
        m_frameLayout->setContentsMargins(sideMargin + shift, 36, sideMargin - shift, 20);
        if (content && content->graphicsEffect())
            static_cast<QGraphicsOpacityEffect *>(content->graphicsEffect())->setOpacity(p);
        if (old) {
            old->move(qRound(t.leaveTo * p), 0);
            if (auto *effect = static_cast<QGraphicsOpacityEffect *>(old->graphicsEffect()))
                effect->setOpacity(1 - p);
        }
    });
    connect(m_animation, &QVariantAnimation::finished, this, &OnboardingView::finishTransition);
    m_animation->start();
}

namespace {

// An empty field the user has to fill in before going on.
bool needsInput(const QWidget *widget)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(widget))
        return !line->isReadOnly() && line->text().isEmpty();
    if (const auto *box = qobject_cast<const QPlainTextEdit *>(widget))
        return !box->isReadOnly() && box->toPlainText().isEmpty();
    return false;
}

} // namespace

void OnboardingView::orderFocus()
{
    // A page is built after the footer, so its controls would come after Back and Continue.
    QWidget *previous = nullptr;
    QPointer<QWidget> field;
    for (QWidget *each : m_content->findChildren<QWidget *>()) {
        if (!(each->focusPolicy() & Qt::TabFocus) || each->focusProxy())
            continue;
        if (previous)
            QWidget::setTabOrder(previous, each);
        previous = each;
        if (!field && each->isVisibleTo(m_content) && each->isEnabled() && needsInput(each))
            field = each;
    }
    if (previous)
        QWidget::setTabOrder(previous, m_back);
    QWidget::setTabOrder(m_back, m_next);
    m_field = field;
    m_placing = true;
    // The view may not be shown yet (its window shows it later): the focus is placed once it is.
    QTimer::singleShot(0, this, [this, content = m_content] {
        if (m_content == content)
            placeFocus();
    });
}

void OnboardingView::placeFocus()
{
    // The focus starts in the field the page asks for, else on the page's way forward, which
    // Return presses too: never on Back or on a retry.
    QWidget *wanted = m_field ? m_field.data() : defaultButton();
    if (wanted && wanted->isVisibleTo(this) && wanted->isEnabled()) {
        m_placing = false;
        m_borrowed = nullptr;
        wanted->setFocus(Qt::TabFocusReason);
        return;
    }
    // Nothing can take it yet (the sign-in page before its fields show): the view holds it, so
    // that neither the last page's button nor the window's first stop (Back) does, and the
    // page's field takes it when it shows.
    setFocus(Qt::OtherFocusReason);
}

void OnboardingView::moveOnByItself()
{
    // A key typed with the last digit of a code, or a Return after it, arrives once the next
    // page shows: it must not press that page's button unseen. Keys go to the focused control,
    // so the application's filter sees them before any control or shortcut of the window.
    if (m_parts.clock) {
        m_movedByItselfAt = m_parts.clock->now();
        qApp->installEventFilter(this);
    }
    go(1);
}

bool OnboardingView::isStaleKey(QObject *receiver, const QEvent *event)
{
    if (!m_movedByItselfAt
        || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
        return false;
    if (m_parts.clock->now() - *m_movedByItselfAt >= settleSeconds) {
        m_movedByItselfAt.reset();
        qApp->removeEventFilter(this);
        return false;
    }
    const auto *widget = qobject_cast<const QWidget *>(receiver);
    return widget && widget->window() == window();
}

bool OnboardingView::eventFilter(QObject *watched, QEvent *event)
{
    if (isStaleKey(watched, event)) {
        // Accepted as an override too: no shortcut of the window takes it either.
        event->accept();
        return true;
    }
    // A window that becomes active with no focus gives it to its first stop, Back: until the
    // page has placed its own, the page's choice goes first.
    if ((watched == m_back || watched == m_next) && event->type() == QEvent::FocusIn) {
        const bool activation
            = static_cast<QFocusEvent *>(event)->reason() == Qt::ActiveWindowFocusReason;
        // Until the queued placement runs, Return must not press the button the window chose.
        m_borrowed = activation && m_placing ? static_cast<QWidget *>(watched) : nullptr;
        if (m_borrowed)
            QTimer::singleShot(0, this, &OnboardingView::placeFocus);
    }
    return QWidget::eventFilter(watched, event);
}

void OnboardingView::finishTransition()
{
    m_animation->stop();
    m_animation->disconnect(this);
    m_frameLayout->setContentsMargins(sideMargin, 36, sideMargin, 20);
    if (m_content)
        m_content->setGraphicsEffect(nullptr);
    delete m_leaving;
}

void OnboardingView::refreshFooter()
{
    const OnboardingFacts f = facts();
    m_back->setVisible(m_page != OnboardingPage::welcome);
    m_next->setText(OnboardingFlow::nextTitle(m_page, f));
    m_next->setEnabled(OnboardingFlow::nextEnabled(m_page, f));
    OnboardingPages::setProminent(m_next, !OnboardingFlow::skipping(m_page, f));
    // A permission granted while its page shows: the focus on the page's own button (about to
    // hide) goes on to Continue, never by itself to Back.
    QPushButton *now = defaultButton();
    if (m_default && m_default != now && m_default->hasFocus() && now && now->isEnabled())
        now->setFocus(Qt::OtherFocusReason);
    m_default = now;
}

void OnboardingView::next()
{
    if (!skipping() && m_page == OnboardingPage::done)
        complete();
    else
        go(1);
}

void OnboardingView::pressDefault()
{
    // Focus the window gave Back or Continue on becoming active is no choice of the user's:
    // the page's own goes first.
    if (m_borrowed && m_borrowed == focusWidget())
        placeFocus();
    // Return presses the focused button; elsewhere, the page's default.
    if (auto *focused = qobject_cast<QAbstractButton *>(focusWidget()); focused
        && focused->isVisible() && focused->isEnabled() && !qobject_cast<QRadioButton *>(focused)
        && !qobject_cast<QCheckBox *>(focused)) {
        focused->click();
        return;
    }
    if (QPushButton *button = defaultButton(); button && button->isEnabled())
        button->click();
}

OnboardingWindow::OnboardingWindow(OnboardingParts parts, std::function<OnboardingPage()> startPage,
                                   std::function<void()> finished, QWidget *parent)
    : QWidget(parent), m_parts(std::move(parts)), m_startPage(std::move(startPage)),
      m_finished(std::move(finished))
{
    setWindowTitle(QStringLiteral("Set up ") + Tessel::name);
    WindowKeys::closeWithKeys(this);
    // Smaller on a screen with less room (WindowFit, when it opens): the pages scroll and Back
    // and Continue stay in view.
    setFixedSize(OnboardingView::size);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void OnboardingWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous() && m_view)
        return;
    refill();
}

void OnboardingWindow::refill()
{
    delete m_view;
    const auto finish = [this] {
        close();
        if (m_finished)
            m_finished();
    };
    m_view = new OnboardingView(m_parts, m_startPage ? m_startPage() : OnboardingPage::welcome,
                                true, finish, {}, this);
    layout()->addWidget(m_view);
}

void OnboardingWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    // A closed window stops its refresh; the next opening builds a new view.
    if (m_view)
        m_view->deleteLater();
    m_view = nullptr;
}
