/*
 * Uploads a local file as a resumable multipart object. run checks the request and splits the file
 * into equal parts with a shorter last one. It then either resumes from a checkpoint whose parts
 * listParts confirms, or initiates a new upload and saves a fresh checkpoint. Pool threads and the
 * calling thread each take missing part numbers from a shared atomic index. Each uploads its parts
 * with its own session and file handle, then under one mutex records the part, saves the
 * checkpoint and updates a shared ProgressMeter. After the last part, the file is checked again,
 * the parts are sorted and the upload is completed; the checkpoint is removed only on success.
 */
#include "oss/ResumableUploader.h"

#include "oss/OssOperations.h"
#include "oss/UploadCheckpoint.h"
#include "platform/utf8file.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace AlibabaCloud {
namespace OSS {
namespace detail {

namespace {

// Deleter for FilePtr, so the file is closed on every return path.
struct FileCloser
{
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Sums finished parts and the bytes sent of running ones and hands the
// total to the caller's handler, never going backwards (a retried part
// starts again from zero).
class ProgressMeter final
{
public:
    // Holds one atomic slot per worker thread for the bytes sent of that thread's current part.
    ProgressMeter(const TransferProgress &progress, uint64_t total, std::size_t slots)
        : m_progress(progress), m_total(total), m_running(slots)
    {
        for (auto &slot : m_running)
            slot.store(0);
    }

    // Reports the bytes of resumed parts once, with an increment of 0, so they count toward the
    // total but not as newly sent.
    void startFinished(uint64_t finishedBytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = finishedBytes;
        m_reported = finishedBytes;
        call(0, finishedBytes);
    }

    void running(std::size_t slot, uint64_t sent)
    {
        m_running[slot].store(sent);
        std::lock_guard<std::mutex> lock(m_mutex);
        report(false);
    }

    // The part's length moves from its slot into m_finished under one lock, so it is never counted
    // twice.
    void finished(std::size_t slot, uint64_t bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished += bytes;
        m_running[slot].store(0);
        report(true);
    }

private:
    static constexpr uint64_t Step = 256 * 1024;

    // The sum is capped at m_total and never reported below m_reported. Unless forced, it waits
    // for a 256 KiB step or for the end. Example: reported 300 KiB and sum 400 KiB; unforced, the
    // 100 KiB gap is too small, but forced it reports an increment of 100 and moves m_reported to
    // 400.
    void report(bool force)
    {
        uint64_t transferred = m_finished;
        for (const auto &slot : m_running)
            transferred += slot.load();
        transferred = std::min(transferred, m_total);
        if (transferred <= m_reported)
            return;
        if (!force && transferred - m_reported < Step && transferred != m_total)
            return;
        const uint64_t increment = transferred - m_reported;
        m_reported = transferred;
        call(increment, transferred);
    }

    void call(uint64_t increment, uint64_t transferred)
    {
        if (m_progress.Handler)
            m_progress.Handler(static_cast<size_t>(increment), static_cast<int64_t>(transferred),
                               static_cast<int64_t>(m_total), m_progress.UserData);
    }

    const TransferProgress m_progress;
    const uint64_t m_total;
    std::vector<std::atomic<uint64_t>> m_running;
    std::mutex m_mutex;
    uint64_t m_finished = 0;
    uint64_t m_reported = 0;
};

struct PartPlan
{
    uint64_t partSize = 0;
    uint32_t count = 0;
    // Part numbers are 1-based and the last part takes what is left. Example: a 20 MiB file in 8
    // MiB parts; part 3 starts at 16 MiB and gets min(8, 4) = 4 MiB.
    uint64_t sizeOf(uint32_t number, uint64_t fileSize) const
    {
        const uint64_t offset = uint64_t(number - 1) * partSize;
        return std::min(partSize, fileSize - offset);
    }
};

// Drops quotes and uppercases, so a quoted lower-case ETag matches its bare upper-case form.
std::string bareETag(const std::string &eTag)
{
    std::string out;
    for (char c : eTag)
        if (c != '"')
            out += char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A checkpoint without an upload id never matches.
bool sameStamp(const UploadCheckpoint &cp, const UploadObjectRequest &request,
               const FileStamp &stamp, uint64_t partSize)
{
    return cp.bucket == request.Bucket() && cp.key == request.Key() && !cp.uploadId.empty() &&
           cp.fileSize == stamp.size && cp.fileModified == stamp.modified &&
           cp.partSize == partSize;
}

} // namespace

FileStamp statFile(const std::string &path)
{
    const platform::Utf8FileStatus status = platform::statUtf8File(path);
    FileStamp stamp;
    stamp.ok = status.ok;
    stamp.size = status.size;
    stamp.modified = status.modifiedNs;
    return stamp;
}

ResumableUploader::ResumableUploader(const ClientContext &context,
                                     const UploadObjectRequest &request)
    : m_context(context), m_request(request)
{
}

PutObjectOutcome ResumableUploader::run()
{
    using namespace ClientErrorCode;
    const UploadObjectRequest &rq = m_request;
    if (m_context.disabled.load())
        return PutObjectOutcome(OssError(RequestDisabled, "requests of this client are disabled"));
    if (rq.Bucket().empty() || rq.Key().empty())
        return PutObjectOutcome(OssError(InvalidArgument, "bucket and key must not be empty"));

    const FileStamp stamp = statFile(rq.FilePath());
    // The file is opened only to prove it readable, then closed before the parts go out.
    FilePtr probe(stamp.ok ? platform::openUtf8File(rq.FilePath(), "rb") : nullptr);
    if (!probe)
        return PutObjectOutcome(OssError(FileNotReadable, "cannot open " + rq.FilePath()));
    probe.reset();

    PartPlan plan;
    plan.partSize = rq.PartSize() ? rq.PartSize() : UploadObjectRequest::DefaultPartSize;
    // An empty file still makes one part. A 20 MiB file in 8 MiB parts makes (20+8-1)/8 = 3. The
    // minimum part size applies only when there is more than one part.
    const uint64_t count = stamp.size == 0 ? 1 : (stamp.size + plan.partSize - 1) / plan.partSize;
    if (count > UploadObjectRequest::MaxParts)
        return PutObjectOutcome(OssError(InvalidArgument, "the part size gives more than 10000 parts"));
    if (count > 1 && plan.partSize < UploadObjectRequest::MinPartSize)
        return PutObjectOutcome(OssError(InvalidArgument, "parts must be at least 100 KiB"));
    plan.count = static_cast<uint32_t>(count);

    HttpSession session(m_context);
    OssOperations ops(m_context, session);
    const std::string cpPath = rq.checkpointFilePath();

    // Resume when the checkpoint belongs to this very file and the store
    // still holds its parts; otherwise start clean.
    UploadCheckpoint cp;
    bool resumed = false;
    if (!cpPath.empty() && UploadCheckpoint::load(cpPath, cp)) {
        if (sameStamp(cp, rq, stamp, plan.partSize)) {
            const auto listed = ops.listParts(cp.bucket, cp.key, cp.uploadId);
            if (listed.isSuccess()) {
                std::vector<CheckpointPart> confirmed;
                std::set<uint32_t> seen;
                // Parts numbered beyond the plan, of the wrong size or repeated are dropped. A
                // kept part must also appear at the store with the same number, size and ETag.
                for (const CheckpointPart &part : cp.parts) {
                    if (part.number > plan.count || part.size != plan.sizeOf(part.number, stamp.size) ||
                        !seen.insert(part.number).second)
                        continue;
                    const bool atStore =
                        std::any_of(listed.result().begin(), listed.result().end(),
                                    [&](const CheckpointPart &s) {
                                        return s.number == part.number && s.size == part.size &&
                                               bareETag(s.eTag) == bareETag(part.eTag);
                                    });
                    if (atStore)
                        confirmed.push_back(part);
                }
                cp.parts = confirmed;
                resumed = true;
            } else if (listed.error().Code() != "NoSuchUpload") {
                // Network trouble, refused credentials, disabled: keep the
                // checkpoint for the next start.
                return PutObjectOutcome(listed.error());
            }
        } else if (cp.bucket == rq.Bucket() && !cp.uploadId.empty()) {
            // The file (or the part size) changed: free the old parts.
            ops.abortUpload(cp.bucket, cp.key, cp.uploadId);
        }
    }
    // A fresh start removes the old checkpoint, initiates an upload and saves the new checkpoint
    // before any part is sent.
    if (!resumed) {
        if (!cpPath.empty())
            UploadCheckpoint::remove(cpPath);
        const auto initiated = ops.initiate(rq.Bucket(), rq.Key());
        if (!initiated.isSuccess())
            return PutObjectOutcome(initiated.error());
        cp = UploadCheckpoint();
        cp.bucket = rq.Bucket();
        cp.key = rq.Key();
        cp.uploadId = initiated.result();
        cp.fileSize = stamp.size;
        cp.fileModified = stamp.modified;
        cp.partSize = plan.partSize;
        if (!cpPath.empty())
            cp.save(cpPath);
    }

    if (rq.BeforeParts()) {
        rq.BeforeParts()();
        if (m_context.disabled.load())
            return PutObjectOutcome(OssError(RequestDisabled, "the upload was stopped; its checkpoint is kept"));
    }

    // Missing holds the part numbers not in the checkpoint, in ascending order; finishedBytes sums
    // the confirmed parts.
    std::vector<uint32_t> missing;
    uint64_t finishedBytes = 0;
    {
        std::set<uint32_t> done;
        for (const CheckpointPart &part : cp.parts) {
            done.insert(part.number);
            finishedBytes += part.size;
        }
        for (uint32_t n = 1; n <= plan.count; ++n)
            if (!done.count(n))
                missing.push_back(n);
    }

    // Between 1 and missing.size() threads, with a ThreadNum of 0 taken as 1. Example: ThreadNum 4
    // with 2 missing parts gives 2 threads.
    const std::size_t threads = std::max<std::size_t>(
        1, std::min<std::size_t>(std::max<uint32_t>(rq.ThreadNum(), 1), missing.size()));
    ProgressMeter meter(rq.TransferProgressValue(), stamp.size, threads);
    if (resumed)
        meter.startFinished(finishedBytes);

    std::mutex stateMutex; // checkpoint and first error
    std::atomic<std::size_t> nextIndex{0};
    std::atomic<bool> failed{false};
    OssError firstError;

    // Slot 0 reuses the session passed in, and every other slot creates its own.
    auto worker = [&](std::size_t slot, HttpSession *ownSession) {
        std::unique_ptr<HttpSession> created;
        if (!ownSession) {
            created = std::make_unique<HttpSession>(m_context);
            ownSession = created.get();
        }
        OssOperations partOps(m_context, *ownSession);
        FilePtr file(platform::openUtf8File(rq.FilePath(), "rb"));
        if (file)
            std::setvbuf(file.get(), nullptr, _IONBF, 0);
        for (;;) {
            if (failed.load())
                return;
            // fetch_add gives each index to exactly one thread. Threads stop once the index passes
            // the end or another thread has failed.
            const std::size_t index = nextIndex.fetch_add(1);
            if (index >= missing.size())
                return;
            const uint32_t number = missing[index];
            const uint64_t offset = uint64_t(number - 1) * plan.partSize;
            const uint64_t length = plan.sizeOf(number, stamp.size);
            // When the file could not be opened, the part fails with FileNotReadable without any
            // request.
            Outcome<OssError, std::string> sent(
                OssError(FileNotReadable, "cannot open " + rq.FilePath()));
            if (file)
                sent = partOps.uploadPart(
                    cp.bucket, cp.key, cp.uploadId, number, file.get(), offset, length,
                    [&] { meter.running(slot, 0); },
                    [&](uint64_t bytes) { meter.running(slot, bytes); });
            // The lock covers firstError, cp.parts, the checkpoint save and the meter.
            std::lock_guard<std::mutex> lock(stateMutex);
            if (!sent.isSuccess()) {
                // exchange keeps only the first failure's error.
                if (!failed.exchange(true))
                    firstError = sent.error();
                return;
            }
            cp.parts.push_back(CheckpointPart{number, length, sent.result()});
            if (!cpPath.empty())
                cp.save(cpPath); // a failed write only costs the resume
            meter.finished(slot, length);
        }
    };

    std::vector<std::thread> pool;
    const auto threadStart = m_context.config.threadStart;
    // Pool threads take slots 1 and up, and each calls the configured threadStart hook before
    // working.
    for (std::size_t slot = 1; slot < threads; ++slot)
        pool.emplace_back([&worker, threadStart, slot] {
            if (threadStart)
                threadStart();
            worker(slot, nullptr);
        });
    worker(0, &session); // this thread works too, on the session already open
    for (std::thread &t : pool)
        t.join();

    // A failure while the client is disabled is reported as a stop, keeping the first error's
    // request id.
    if (failed.load()) {
        if (m_context.disabled.load())
            return PutObjectOutcome(OssError(RequestDisabled,
                                             "the upload was stopped; its checkpoint is kept",
                                             firstError.RequestId()));
        return PutObjectOutcome(firstError);
    }
    if (m_context.disabled.load())
        return PutObjectOutcome(OssError(RequestDisabled, "the upload was stopped; its checkpoint is kept"));

    const FileStamp after = statFile(rq.FilePath());
    // A size or modification time that differs from the start fails the run instead of completing.
    if (!after.ok || after.size != stamp.size || after.modified != stamp.modified)
        return PutObjectOutcome(OssError(FileChanged, "the file changed during the upload"));

    std::vector<CheckpointPart> parts = cp.parts;
    // Threads finish parts out of order, so the list is sorted by number before complete.
    std::sort(parts.begin(), parts.end(),
              [](const CheckpointPart &a, const CheckpointPart &b) { return a.number < b.number; });
    PutObjectOutcome outcome =
        ops.complete(cp.bucket, cp.key, cp.uploadId, parts, rq.Callback(), rq.CallbackVar());
    if (outcome.isSuccess() && !cpPath.empty())
        UploadCheckpoint::remove(cpPath);
    return outcome;
}

} // namespace detail
} // namespace OSS
} // namespace AlibabaCloud
