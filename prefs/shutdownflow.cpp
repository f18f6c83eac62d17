/*
 * Builds the default ask-then-power-off steps and runs one automatic shutdown. Only an accepted
 * dialog leads to the saves through ShellHooks and then to the power-off command.
 */
#include "prefs/shutdownflow.h"

#include "app/widgets/pagehooks.h"
#include "platform/shutdown.h"
#include "prefs/shutdowndialog.h"

#include <QDebug>
#include <QWidget>

AutoShutDown defaultAutoShutDown()
{
    AutoShutDown steps;
    steps.ask = [](QWidget *parent) {
        auto *dialog = new shutDownDialog(parent); // deletes itself when it closes
        return dialog->exec() == QDialog::Accepted;
    };
    steps.powerOff = [](QWidget *parent) { platform::startShutdown(parent); };
    return steps;
}

bool runAutoShutDown(QWidget *parent, const ShellHooks &hooks, const AutoShutDown &steps)
{
    // Without an ask step, nothing is saved or started.
    if (!steps.ask || !steps.ask(parent))
        return false;
    qDebug() << "auto shut down accepted";
    // Each hook is optional; the upload queue is saved and cleared first, before history, settings
    // and network values.
    if (hooks.saveUploadRecordsAndClear)
        hooks.saveUploadRecordsAndClear();
    if (hooks.saveHistory)
        hooks.saveHistory();
    if (hooks.saveSettings)
        hooks.saveSettings();
    if (hooks.saveNetParams)
        hooks.saveNetParams();
    if (steps.powerOff)
        steps.powerOff(parent);
    // Returns true after acceptance even when no power-off step is set.
    return true;
}
