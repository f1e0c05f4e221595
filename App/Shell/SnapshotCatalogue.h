#pragma once

// The pictures of a snapshot run, in their order, each with the change it makes to the
// application model before it is drawn.

#include "Shell/SnapshotDrawing.h"

#include <QStringList>
#include <functional>
#include <vector>

class AppModel;

struct SnapshotStep
{
    // Runs right before the picture; may be empty.
    std::function<void()> before;
    SnapshotPicture picture;
};

namespace SnapshotCatalogue {

// The 31 pictures drawn around `model`. Sample records are made when their step is reached;
// the steps must run in order.
std::vector<SnapshotStep> steps(AppModel &model);

} // namespace SnapshotCatalogue
