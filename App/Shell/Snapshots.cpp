#include "Shell/Snapshots.h"

#include "AppModel.h"
#include "Model/Presenter.h"
#include "Panels/MathView.h"
#include "Shell/SnapshotCatalogue.h"
#include "Shell/SnapshotDrawing.h"
#include "Shell/SnapshotSamples.h"
#include "Shell/SnapshotServices.h"
#include "Style/ParloStyle.h"
#include "Style/TrayIcons.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace Snapshots {

namespace {

// Qt's notes about what the off-screen platform cannot do (raise, opacity) are dropped: the
// final line is the run's only output.
class QuietMessages
{
public:
    QuietMessages() : m_previous(qInstallMessageHandler(drop)) { }
    ~QuietMessages() { qInstallMessageHandler(m_previous); }
    QuietMessages(const QuietMessages &) = delete;
    QuietMessages &operator=(const QuietMessages &) = delete;

private:
    static void drop(QtMsgType, const QMessageLogContext &, const QString &) { }
    QtMessageHandler m_previous;
};

// Why no picture can be written into `folder` (made with its parents when missing), in the
// system's words; nothing when it can.
std::optional<QString> unusable(const QString &folder)
{
    const QByteArray name = QFile::encodeName(QDir(folder).absolutePath());
    std::error_code error;
    std::filesystem::create_directories(name.toStdString(), error);
    if (error)
        return QString::fromLocal8Bit(error.message());
    if (::access(name.constData(), W_OK | X_OK) != 0)
        return QString::fromLocal8Bit(::strerror(errno));
    return std::nullopt;
}

} // namespace

std::int32_t run(const QString &folder)
{
    const QDir output(folder);
    // Said before anything is drawn: a count of nought alone does not say why.
    if (const std::optional<QString> why = unusable(folder)) {
        std::fprintf(stderr, "Parlo can't write snapshots to %s: %s\n", qPrintable(folder),
                     qPrintable(*why));
        std::printf("wrote 0 snapshots to %s\n", qPrintable(folder));
        std::fflush(stdout);
        return 1;
    }

    const QString dataFolder = SnapshotSamples::newDataFolder();
    SnapshotSamples::isolate(dataFolder);

    // No tray item, no windows of the application's own: only the pictures' windows exist.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The windows' style; each picture forces its own appearance.
    QApplication::setStyle(new ParloStyle);
    QApplication::setWindowIcon(TrayIcons::applicationIcon());

    int written = 0;
    {
        const QuietMessages quiet;
        AppModel model(SnapshotServices::make());
        SnapshotSamples::seedHistory(*model.history());
        model.account().setSignInProviders(SnapshotSamples::signInProviders());
        // The pictures' formulas need the renderer from the first one on, and its page goes
        // with the model.
        MathView::warmUp(&model.presenter());
        // On a busy computer the renderer's first start takes longer than a picture waits for
        // its formulas: the pictures begin once it is warm.
        SnapshotDrawing::waitForRenderer(int(MathView::warmUpLimitSeconds * 1000));

        for (const SnapshotStep &step : SnapshotCatalogue::steps(model)) {
            if (step.before)
                step.before();
            written += SnapshotDrawing::draw(step.picture, output);
        }
    }

    QDir(dataFolder).removeRecursively();
    std::printf("wrote %d snapshots to %s\n", written, qPrintable(folder));
    std::fflush(stdout);
    return written >= 1 ? 0 : 1;
}

} // namespace Snapshots
