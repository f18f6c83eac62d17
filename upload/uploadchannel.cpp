/*
 * Implements the hold gate where an OSS channel thread can wait before the file's first byte, and
 * picks which factory makes channel threads. The gate is two flags under one mutex with a
 * condition variable. holdTransfer sets the held flag before start(), releaseTransfer clears it,
 * and endTransferHold marks the wait as ended; the last two wake the waiter. The factory in use is
 * the installed one if there is one, otherwise a built-in one that forwards to the program's maker
 * functions.
 */
#include "upload/uploadchannel.h"

#include <chrono>

void OssChannelThread::holdTransfer()
{
    std::lock_guard<std::mutex> lock(m_holdMutex);
    m_held = true;
}

void OssChannelThread::releaseTransfer()
{
    {
        std::lock_guard<std::mutex> lock(m_holdMutex);
        m_held = false;
    }
    m_holdChanged.notify_all();
}

bool OssChannelThread::isTransferHeld() const
{
    std::lock_guard<std::mutex> lock(m_holdMutex);
    return m_held;
}

void OssChannelThread::endTransferHold()
{
    {
        std::lock_guard<std::mutex> lock(m_holdMutex);
        m_holdEnded = true;
    }
    m_holdChanged.notify_all();
}

bool OssChannelThread::waitForTransferRelease(int limitMs)
{
    std::unique_lock<std::mutex> lock(m_holdMutex);
    // The wait wakes on a release or on endTransferHold. The result is true only for a release
    // that no end has overridden, so a thread that was never held and never ended passes at once.
    // An ended hold, or a timeout with the flag still set, gives false.
    m_holdChanged.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return !m_held || m_holdEnded; });
    return !m_held && !m_holdEnded;
}

namespace {

class ProgramChannelFactory final : public UploadChannelFactory
{
public:
    OssChannelThread *createOssThread(const UploadTask &task) override
    {
        const auto &make = programChannelMakers().oss;
        // An empty maker yields null, so callers get no thread for that channel.
        return make ? make(task) : nullptr;
    }
    TokenChannelThread *createTokenThread(UploadTask *task) override
    {
        const auto &make = programChannelMakers().token;
        return make ? make(task) : nullptr;
    }
    QList<BlockChannelThread *> createBlockThreads(UploadTask *task) override
    {
        const auto &make = programChannelMakers().blocks;
        return make ? make(task) : QList<BlockChannelThread *>();
    }
};

std::unique_ptr<UploadChannelFactory> &installedFactory()
{
    static std::unique_ptr<UploadChannelFactory> slot;
    return slot;
}

} // namespace

UploadChannelMakers &programChannelMakers()
{
    static UploadChannelMakers makers;
    return makers;
}

UploadChannelFactory *uploadChannelFactory()
{
    static ProgramChannelFactory program;
    UploadChannelFactory *installed = installedFactory().get();
    return installed ? installed : &program;
}

void setUploadChannelFactory(std::unique_ptr<UploadChannelFactory> factory)
{
    installedFactory() = std::move(factory);
}
