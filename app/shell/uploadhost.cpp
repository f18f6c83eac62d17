/*
 * Builds the upload and settings pages, places the network test panel in the settings page, and
 * ties the queue to its record file. The shell hooks are filled right away during construction.
 * The loading of settings, records, history and network parameters is queued to run once the event
 * loop turns, in that order. Settings must load before the records, because loading the records
 * reads the autoStart setting.
 */
#include "app/shell/uploadhost.h"

#include "app/shell/programchannels.h"
#include "app/widgets/pagehooks.h"
#include "prefs/settingswidget.h"
#include "upload/nettest/nettestpanel.h"
#include "upload/uploadchannel.h"
#include "upload/uploadpage.h"
#include "upload/uploadqueue.h"
#include "upload/uploadrecord.h"
#include "upload/uploadwidget.h"

#include <QLayout>
#include <QMetaObject>
#include <QPointer>

UploadPages createUploadPages(ShellServices *services, ShellHooks &hooks, QWidget *parent)
{
    installProgramChannels();
    UploadPages pages;
    pages.upload = new UploadPage(services, parent);
    pages.settings = new SettingsWidget(services, pages.upload, parent);
    pages.upload->fillHooks(hooks);
    pages.settings->fillHooks(hooks);

    // The speed test button and the network-test record live on the settings page.
    auto *netTest = new NetTestPanel(services, pages.settings->netTestHost());
    if (QLayout *layout = pages.settings->netTestHost()->layout())
        layout->addWidget(netTest);
    netTest->fillHooks(hooks);

    // The record file of the queue: restored at start, written at the end
    // and kept up to date while the window runs.
    QPointer<UploadRecordKeeper> records;
    // Without services there is no user data folder, so no record keeper is made and the queue is
    // simply started at load time.
    if (services) {
        records = new UploadRecordKeeper(pages.upload->queue(),
                                         services->userDataFolder() + uploadrecord::fileName(),
                                         pages.upload);
        records->setHeaderRow(pages.upload->headerRow());
        pages.upload->queue()->setRecordSaver([records]() {
            if (records)
                records->saveUploadData();
        });
    }

    QPointer<UploadPage> upload = pages.upload;
    QPointer<SettingsWidget> settings = pages.settings;
    QPointer<NetTestPanel> netParams = netTest;
    // Taken by address because the lambda reads loadHistory only when it runs. A hook filled after
    // this function returns, such as the history page's, is therefore still called.
    ShellHooks *startHooks = &hooks; // the main window's, which outlives its pages
    QMetaObject::invokeMethod(
        pages.settings,
        [upload, settings, netParams, records, services, startHooks]() {
            if (settings)
                settings->loadSettings();
            if (records && settings)
                records->loadUploadData(settings->settings().autoStart, services->statusTimer());
            else if (upload)
                upload->startQueue();
            if (startHooks->loadHistory)
                startHooks->loadHistory();
            if (netParams)
                netParams->loadNetParams();
        },
        Qt::QueuedConnection);
    return pages;
}
