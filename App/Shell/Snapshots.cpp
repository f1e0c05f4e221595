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
#include <cstdio>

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

} // namespace

std::int32_t run(const QString &folder)
{
    const QString dataFolder = SnapshotSamples::newDataFolder();
    SnapshotSamples::isolate(dataFolder);

    const QDir output(folder);
    QDir().mkpath(output.absolutePath()); // a failure shows as failed writes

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
