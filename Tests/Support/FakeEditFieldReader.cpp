#include "FakeEditFieldReader.h"

void FakeEditFieldReader::focus(const QString &field, const QString &after)
{
    std::lock_guard lock(m_mutex);
    m_focus = Focus {std::make_shared<Named>(field), after};
}

void FakeEditFieldReader::loseFocus()
{
    std::lock_guard lock(m_mutex);
    m_focus.reset();
}

void FakeEditFieldReader::setText(const QString &field, std::optional<QString> text)
{
    std::lock_guard lock(m_mutex);
    m_texts.insert(field, std::move(text));
}

int FakeEditFieldReader::textReads() const
{
    std::lock_guard lock(m_mutex);
    return m_textReads;
}

QFuture<std::optional<EditFieldReader::Focus>> FakeEditFieldReader::focusedField()
{
    std::lock_guard lock(m_mutex);
    return QtFuture::makeReadyFuture(m_focus);
}

QFuture<std::optional<QString>> FakeEditFieldReader::text(std::shared_ptr<const Field> field)
{
    std::lock_guard lock(m_mutex);
    ++m_textReads;
    const auto *named = dynamic_cast<const Named *>(field.get());
    return QtFuture::makeReadyFuture(named ? m_texts.value(named->name) : std::nullopt);
}
