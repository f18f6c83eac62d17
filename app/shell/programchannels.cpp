#include "app/shell/programchannels.h"

#include "upload/oss/aliyunuploadthread.h"
#include "upload/uploadchannel.h"
#include "upload/wcs/wcsblocktransfer.h"
#include "upload/wcs/wstokenthread.h"

// Assigns the three makers of the shared programChannelMakers() set. A repeated call assigns the
// same makers again and leaves the same result.
void installProgramChannels()
{
    UploadChannelMakers &makers = programChannelMakers();
    makers.oss = [](const UploadTask &task) { return new AliyunUploadThread(task); };
    makers.token = [](UploadTask *task) -> TokenChannelThread * { return new WsTokenThread(task); };
    makers.blocks = createWcsBlockThreads;
}
