#pragma once

// Programs and plugins of other projects that the tests start, each with the Debian package
// that ships it, so that a machine without one is told what to install instead of waiting for a
// window that never comes.

#include <QList>
#include <QString>
#include <gtest/gtest.h>
#include <optional>

namespace OutsidePrograms {

// LibreOffice's own program, and its GTK plugin, which alone shows a document to accessibility.
inline const QString writer = QStringLiteral("/usr/lib/libreoffice/program/soffice.bin");
inline const QString writerGtkPlugin
    = QStringLiteral("/usr/lib/libreoffice/program/libvclplug_gtk3lo.so");

struct Shipped
{
    QString program; // a command on PATH or an absolute path
    QString package;
};
// Every program and plugin the tests start, with its package.
const QList<Shipped> &shipped();

// The sentence that names `program`, the package that ships it and the command that installs it.
QString installHint(const QString &program);
// That sentence when `program` is not here; nothing when it is.
std::optional<QString> missing(const QString &program);
// For ASSERT_TRUE: fails with that sentence.
testing::AssertionResult installed(const QString &program);

} // namespace OutsidePrograms
