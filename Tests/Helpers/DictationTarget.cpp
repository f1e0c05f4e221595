// A window with a text field and a password field for the end-to-end dictation tests, as another
// application the user dictates into. It reads one command a line on standard input:
//   focus text|password   activates the window, focuses the field; "ok" once it has the focus
//   read text|password    answers "text " and the field's text, percent-encoded
//   wait text LENGTH      the same, once the text field's text is not LENGTH characters long:
//                         at once, or as it changes (a benchmark waits without polling)
//   unwait                drops a waiting "wait"; answers "unwaited"
//   quit
// and prints "ready" once the window is shown.
#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace {

// Runs the event loop until `field` has the keyboard focus in the active window (5 s at most).
bool waitForFocus(QWidget &window, QWidget &field)
{
    const QDeadlineTimer deadline(5000);
    while (!(window.isActiveWindow() && field.hasFocus())) {
        if (deadline.hasExpired())
            return false;
        window.activateWindow();
        window.raise();
        field.setFocus(Qt::OtherFocusReason);
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Dictation target"));
    auto *layout = new QVBoxLayout(&window);
    auto *text = new QTextEdit;
    text->setAcceptRichText(false);
    text->setAccessibleName(QStringLiteral("text"));
    auto *password = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    password->setAccessibleName(QStringLiteral("password"));
    layout->addWidget(text);
    layout->addWidget(password);
    window.resize(500, 300);
    window.show();

    const auto answer = [&](QWidget &field) {
        const QString value = &field == password ? password->text() : text->toPlainText();
        std::cout << "text " << QUrl::toPercentEncoding(value).toStdString() << std::endl;
    };
    // The length a "wait" waits for the text field to leave, while one waits.
    std::optional<qsizetype> waitingWhile;
    QObject::connect(text, &QTextEdit::textChanged, [&] {
        if (waitingWhile && text->toPlainText().size() != *waitingWhile) {
            waitingWhile.reset();
            answer(*text);
        }
    });

    QSocketNotifier input(fileno(stdin), QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string raw;
        if (!std::getline(std::cin, raw)) {
            app.quit();
            return;
        }
        const QStringList words = QString::fromStdString(raw).split(QLatin1Char(' '));
        const QString verb = words.value(0);
        const bool toPassword = words.value(1) == QLatin1String("password");
        QWidget &field = toPassword ? static_cast<QWidget &>(*password) : *text;
        if (verb == QLatin1String("focus")) {
            std::cout << (waitForFocus(window, field) ? "ok" : "failed") << std::endl;
        } else if (verb == QLatin1String("read")) {
            answer(field);
        } else if (verb == QLatin1String("wait") && !toPassword) {
            const qsizetype length = words.value(2).toLongLong();
            if (text->toPlainText().size() != length)
                answer(*text);
            else
                waitingWhile = length;
        } else if (verb == QLatin1String("unwait")) {
            waitingWhile.reset();
            std::cout << "unwaited" << std::endl;
        } else if (verb == QLatin1String("quit")) {
            app.quit();
        } else {
            std::cout << "unknown" << std::endl;
        }
    });
    std::cout << "ready" << std::endl;
    return app.exec();
}
