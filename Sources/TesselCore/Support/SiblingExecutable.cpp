#include "Support/SiblingExecutable.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

namespace SiblingExecutable {

QString find(const QString &name)
{
    const QString beside = QCoreApplication::applicationDirPath() + u'/' + name;
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStandardPaths::findExecutable(name);
}

} // namespace SiblingExecutable
