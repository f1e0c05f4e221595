// A window of plain widgets for the accessibility tests: a line edit, a text edit, a password
// field and a button. It reads one command a line on standard input and answers "ok" once done:
//   focus line|text|password|button
//   set line|text|password TEXT        (the text, "\n" for a line break)
//   select line|text START END         (positions in UTF-16 code units; caret at END)
//   caret line|text POSITION
//   bar TEXT                           (opens a second window, "Accessible bar", away from the
//                                       first, with a line edit holding TEXT, which it focuses,
//                                       and three buttons)
//   close bar                          (deletes the second window and its widgets)
//   quit
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Accessible windows"));
    auto *layout = new QVBoxLayout(&window);
    auto *line = new QLineEdit;
    line->setAccessibleName(QStringLiteral("line"));
    auto *text = new QTextEdit;
    text->setAccessibleName(QStringLiteral("text"));
    auto *password = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    password->setAccessibleName(QStringLiteral("password"));
    auto *button = new QPushButton(QStringLiteral("Button"));
    layout->addWidget(line);
    layout->addWidget(text);
    layout->addWidget(password);
    layout->addWidget(button);
    window.resize(400, 300);
    window.show();
    window.activateWindow();
    auto bar = std::make_unique<QWidget>();
    bar->setWindowTitle(QStringLiteral("Accessible bar"));
    auto *barLine = new QLineEdit;
    barLine->setAccessibleName(QStringLiteral("bar line"));
    auto *barLayout = new QVBoxLayout(bar.get());
    barLayout->addWidget(barLine);
    // A few more elements after it, for a search that goes on past a closed window's first.
    auto *barButtons = new QHBoxLayout;
    for (const char *name : {"Yes", "No", "Never"})
        barButtons->addWidget(new QPushButton(QString::fromLatin1(name)));
    barLayout->addLayout(barButtons);

    QSocketNotifier input(fileno(stdin), QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string raw;
        if (!std::getline(std::cin, raw)) {
            app.quit();
            return;
        }
        const QString command = QString::fromStdString(raw);
        const QStringList words = command.split(QLatin1Char(' '));
        const QString verb = words.value(0), target = words.value(1);
        QWidget *widget = button;
        if (target == QLatin1String("line"))
            widget = line;
        else if (target == QLatin1String("text"))
            widget = text;
        else if (target == QLatin1String("password"))
            widget = password;
        if (verb == QLatin1String("quit")) {
            app.quit();
            return;
        }
        if (verb == QLatin1String("close") && target == QLatin1String("bar")) {
            bar.reset();
        } else if (verb == QLatin1String("bar") && bar) {
            barLine->setText(command.section(QLatin1Char(' '), 1));
            bar->setGeometry(window.geometry().right() + 100, window.geometry().bottom() + 100, 300,
                             80);
            bar->show();
            bar->activateWindow();
            barLine->setFocus(Qt::OtherFocusReason);
        } else if (verb == QLatin1String("focus")) {
            window.activateWindow();
            widget->setFocus(Qt::OtherFocusReason);
        } else if (verb == QLatin1String("set")) {
            QString value = command.section(QLatin1Char(' '), 2);
            value.replace(QLatin1String("\\n"), QLatin1String("\n"));
            if (widget == text)
                text->setPlainText(value);
            else
                static_cast<QLineEdit *>(widget)->setText(value);
        } else if (verb == QLatin1String("select") || verb == QLatin1String("caret")) {
            const int start = words.value(2).toInt();
            const int end = verb == QLatin1String("select") ? words.value(3).toInt() : start;
            if (widget == text) {
                QTextCursor cursor = text->textCursor();
                cursor.setPosition(start);
                cursor.setPosition(end, QTextCursor::KeepAnchor);
                text->setTextCursor(cursor);
            } else {
                static_cast<QLineEdit *>(widget)->setSelection(start, end - start);
            }
        }
        std::cout << "ok" << std::endl;
    });
    std::cout << "ready" << std::endl;
    return app.exec();
}
