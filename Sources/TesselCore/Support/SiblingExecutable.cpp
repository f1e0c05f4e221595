/*
 * Looks for a program in the running application's own directory first, so a copy installed there
 * wins over one of the same name on PATH.
 */
#include "Support/SiblingExecutable.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

namespace SiblingExecutable {

QString beside(const QString &name)
{
    return QCoreApplication::applicationDirPath() + u'/' + name;
}

QString find(const QString &name)
{
    const QString installed = beside(name);
    if (QFileInfo(installed).isExecutable())
        return installed;
    return QStandardPaths::findExecutable(name);
}

} // namespace SiblingExecutable
