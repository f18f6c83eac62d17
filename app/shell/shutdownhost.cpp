#include "app/shell/shutdownhost.h"

#include "upload/uploadqueue.h"

#include <QPointer>
#include <QWidget>

// A null queue installs nothing. The handler keeps only a pointer to hooks, and it skips the
// shutdown once the parent widget is gone.
void installAutoShutDown(UploadQueue *queue, QWidget *parent, const ShellHooks &hooks, AutoShutDown steps)
{
    if (!queue)
        return;
    QPointer<QWidget> owner = parent;
    const ShellHooks *shellHooks = &hooks;
    queue->setShutDownHandler([owner, shellHooks, steps]() {
        if (owner)
            runAutoShutDown(owner.data(), *shellHooks, steps);
    });
}
