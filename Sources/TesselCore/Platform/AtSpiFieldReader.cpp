#include "AtSpiFieldReader.h"

#include "Platform/AtSpi/AtSpiThread.h"
#include "Platform/X11/X11ActiveWindow.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

namespace {

// A focused element, kept on the AT-SPI thread and released there.
class AtSpiField final : public EditFieldReader::Field
{
public:
    explicit AtSpiField(std::unique_ptr<AccessibleNode> element) : m_element(std::move(element)) { }
    ~AtSpiField() override
    {
        auto &atspi = AtSpiThread::instance();
        if (atspi.isCurrent() || !m_element)
            return;
        atspi.run([element = std::shared_ptr<AccessibleNode>(std::move(m_element))]() mutable {
            element.reset();
        });
    }
    AtSpiField(const AtSpiField &) = delete;
    AtSpiField &operator=(const AtSpiField &) = delete;

    // On the AT-SPI thread only.
    const AccessibleNode &element() const { return *m_element; }

private:
    std::unique_ptr<AccessibleNode> m_element;
};

// A watch of one field's text on the AT-SPI thread; it ends there when this goes.
class TextWatch
{
public:
    TextWatch() = default;
    ~TextWatch()
    {
        AtSpiThread::instance().run([watch = m_watch] {
            if (*watch)
                AtSpiThread::instance().stopWatchingText(**watch);
        });
    }
    TextWatch(const TextWatch &) = delete;
    TextWatch &operator=(const TextWatch &) = delete;

    // `start` runs on the AT-SPI thread and gives the watch it began. The future finishes once
    // it is in place.
    QFuture<void> begin(std::function<int()> start)
    {
        return AtSpiThread::instance().run(
            [watch = m_watch, start = std::move(start)] { *watch = start(); });
    }

private:
    // Set on the AT-SPI thread, where the watch ends too: posted in order, the end follows it.
    const std::shared_ptr<std::optional<int>> m_watch = std::make_shared<std::optional<int>>();
};

// What the AT-SPI thread heard inserted into one field.
class AtSpiInsertions final : public EditFieldReader::Insertions
{
public:
    QString text() const override
    {
        std::lock_guard guard(m_shared->lock);
        return m_shared->text;
    }

    QFuture<void> inPlace() const override { return m_inPlace; }

    // The watch holds the text it adds to, not these insertions, which may go first.
    void begin(std::shared_ptr<const AtSpiField> field)
    {
        m_inPlace = m_watch.begin([field, shared = m_shared] {
            return AtSpiThread::instance().watchInsertions(field->element(),
                                                           [shared](const QString &inserted) {
                                                               std::lock_guard guard(shared->lock);
                                                               shared->text += inserted;
                                                           });
        });
    }

private:
    struct Shared
    {
        std::mutex lock;
        QString text;
    };
    const std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    TextWatch m_watch;
    QFuture<void> m_inPlace = QtFuture::makeReadyFuture();
};

// How many changes of its text one field reported.
class AtSpiChanges final : public EditFieldReader::Changes
{
public:
    quint64 count() const override { return m_count->load(); }

    void begin(std::shared_ptr<const AtSpiField> field)
    {
        m_watch.begin([field, count = m_count] {
            return AtSpiThread::instance().watchTextChanges(field->element(),
                                                            [count] { ++*count; });
        });
    }

private:
    const std::shared_ptr<std::atomic<quint64>> m_count = std::make_shared<std::atomic<quint64>>(0);
    TextWatch m_watch;
};

// The selection, or the caret as an empty one.
std::optional<std::pair<int, int>> cursorRange(const AccessibleNode &element)
{
    if (const auto range = element.selection())
        return range;
    const auto caret = element.caretOffset();
    if (!caret || *caret < 0)
        return std::nullopt;
    return std::pair(*caret, *caret);
}

} // namespace

AtSpiFieldReader::AtSpiFieldReader() : m_activeWindow(std::make_unique<X11ActiveWindow>()) { }

AtSpiFieldReader::~AtSpiFieldReader() = default;

QFuture<std::optional<EditFieldReader::Focus>> AtSpiFieldReader::focusedField(Reading reading)
{
    const auto window = m_activeWindow->current();
    if (!window || !window->pid)
        return QtFuture::makeReadyFuture(std::optional<Focus>());
    return AtSpiThread::instance().run(
        [pid = *window->pid, bounds = window->bounds, reading]() -> std::optional<Focus> {
            auto &atspi = AtSpiThread::instance();
            atspi.setTimeout(timeout);
            std::unique_ptr<AccessibleNode> element = atspi.focusedElement(pid, bounds);
            if (!element) {
                // Searched and found nothing focused, or not on the bus at all.
                if (atspi.application(pid))
                    return Focus {};
                return std::nullopt;
            }
            if (reading == Reading::fieldOnly)
                return Focus {std::make_shared<AtSpiField>(std::move(element)), {}, {}};
            QString after = textAfterCursor(*element).value_or(QString());
            std::optional<QString> before = textBeforeCursor(*element);
            return Focus {std::make_shared<AtSpiField>(std::move(element)), std::move(after),
                          std::move(before)};
        });
}

QFuture<EditFieldReader::FieldText> AtSpiFieldReader::text(std::shared_ptr<const Field> field,
                                                           double timeoutSeconds)
{
    const auto real = std::dynamic_pointer_cast<const AtSpiField>(field);
    if (!real)
        return QtFuture::makeReadyFuture(FieldText {});
    return AtSpiThread::instance().run([real, timeoutSeconds] {
        AtSpiThread::instance().setTimeout(timeoutSeconds);
        return wholeText(real->element());
    });
}

std::shared_ptr<const EditFieldReader::Insertions>
AtSpiFieldReader::watchInsertions(std::shared_ptr<const Field> field)
{
    const auto real = std::dynamic_pointer_cast<const AtSpiField>(field);
    if (!real)
        return nullptr;
    auto insertions = std::make_shared<AtSpiInsertions>();
    insertions->begin(real);
    return insertions;
}

std::shared_ptr<const EditFieldReader::Changes>
AtSpiFieldReader::watchChanges(std::shared_ptr<const Field> field)
{
    const auto real = std::dynamic_pointer_cast<const AtSpiField>(field);
    if (!real)
        return nullptr;
    auto changes = std::make_shared<AtSpiChanges>();
    changes->begin(real);
    return changes;
}

std::optional<QString> AtSpiFieldReader::textAfterCursor(const AccessibleNode &element)
{
    const auto range = cursorRange(element);
    if (!range)
        return std::nullopt;
    const int count = element.characterCount().value_or(0);
    const int rest = count - range->second;
    if (rest <= 0)
        return QString();
    return element.text(range->second, range->second + std::min(rest, afterLimit));
}

std::optional<QString> AtSpiFieldReader::textBeforeCursor(const AccessibleNode &element)
{
    const auto range = cursorRange(element);
    if (!range)
        return std::nullopt;
    if (range->first <= 0)
        return QString();
    return element.text(std::max(0, range->first - afterLimit), range->first);
}

EditFieldReader::FieldText AtSpiFieldReader::wholeText(const AccessibleNode &element)
{
    if (element.isHidden())
        return {FieldText::Outcome::gone, {}};
    // Too long to fetch every few tenths of a second; a failed count is no reason to stop.
    const auto count = element.characterCount();
    if (count && *count > longestField)
        return {FieldText::Outcome::tooLong, {}};
    std::optional<QString> text = element.text(0, -1);
    // A call to an application that does not answer in time can come back empty without an
    // error: an empty text is believed only from a field that counted no characters.
    if (!text || (text->isEmpty() && count != 0))
        return {};
    return FieldText::of(std::move(*text));
}
