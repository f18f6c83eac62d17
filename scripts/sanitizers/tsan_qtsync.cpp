// Linked into the ThreadSanitizer build's programs only (scripts/tsan.sh;
// scripts/sanitizers/tsan_selfcheck.cpp shows that it works).
//
// Debian's Qt is not built with ThreadSanitizer: what Qt does inside
// libQt5Core to hand something from one thread to another runs on futexes
// and atomics that the sanitizer cannot see. The definitions here tell the
// sanitizer about the hand-offs that Qt documents, and about nothing else:
//
// - QMutex: each lock is an acquire, each unlock a release.
// - QThread: the end of run() is released; wait() returning (or
//   isFinished() saying so) acquires it.
// - Queued calls and posted events: whatever the sending thread did before
//   it queued a call (a queued signal, QMetaObject::invokeMethod, a posted
//   event) happens before the receiving thread handles that one event.
//
// Qt calls its own functions directly (no call from inside libQt5Core can be
// taken over), so the first two only cover what the project's code calls,
// and the third one works from the two ends of an event's life that the
// sanitizer does see: the allocation of the event (in the sending thread,
// before Qt queues it) and Qt's notification hook for every event that it
// delivers (in the receiving thread, before the receiver's event()).
// Nothing else changes: Qt's locking still does the work.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMutex>
#include <QThread>
#include <QVariant>

#include <dlfcn.h>
#include <sanitizer/allocator_interface.h>
#include <sanitizer/tsan_interface.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The thread whose finished() this thread is emitting, and its event
// dispatcher (see QThread::start below).
thread_local QThread *t_endingThread = nullptr;
thread_local const volatile void *t_endingDispatcher = nullptr;

template <typename F>
F qtFunction(const char *symbol)
{
    void *f = dlsym(RTLD_NEXT, symbol);
    if (!f) {
        std::fprintf(stderr, "tsan_qtsync: %s not found in Qt\n", symbol);
        std::abort();
    }
    return reinterpret_cast<F>(f);
}

} // namespace

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = qtFunction<void (*)(QMutex *)>("_ZN6QMutex4lockEv");
    real(this);
    __tsan_acquire(this);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = qtFunction<bool (*)(QMutex *, int)>("_ZN6QMutex7tryLockEi");
    const bool locked = real(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

void QMutex::unlock() noexcept
{
    static const auto real = qtFunction<void (*)(QMutex *)>("_ZN6QMutex6unlockEv");
    __tsan_release(this);
    real(this);
}

// A QBasicMutex locks and unlocks inline with atomics the sanitizer sees;
// only when it is contended does it call into Qt.
void QBasicMutex::lockInternal() QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = qtFunction<void (*)(QBasicMutex *)>("_ZN11QBasicMutex12lockInternalEv");
    real(this);
    __tsan_acquire(this);
}

bool QBasicMutex::lockInternal(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = qtFunction<bool (*)(QBasicMutex *, int)>("_ZN11QBasicMutex12lockInternalEi");
    const bool locked = real(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

void QBasicMutex::unlockInternal() noexcept
{
    static const auto real = qtFunction<void (*)(QBasicMutex *)>("_ZN11QBasicMutex14unlockInternalEv");
    __tsan_release(this);
    real(this);
}

// The end of run(): the thread's finished() is emitted in the thread itself
// after run() returned, and a successful wait() follows it.
void QThread::start(Priority priority)
{
    static const auto real = qtFunction<void (*)(QThread *, Priority)>("_ZN7QThread5startENS_8PriorityE");
    if (!property("_tsan_end").isValid()) {
        setProperty("_tsan_end", true);
        connect(this, &QThread::finished, this, [this] {
            __tsan_release(this);
            // Qt still uses the object after this slot (the other receivers
            // of finished, a queued one asks for its meta-object): release
            // again when Qt deletes the thread's event dispatcher, the last
            // step before the thread counts as finished.
            t_endingThread = this;
            t_endingDispatcher = eventDispatcher();
        }, Qt::DirectConnection);
    }
    real(this, priority);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    static const auto real = qtFunction<bool (*)(QThread *, QDeadlineTimer)>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = real(this, deadline);
    if (ended)
        __tsan_acquire(this);
    return ended;
}

// isFinished() turning true meets the thread's end under the same mutex:
// deleting a QThread once it is finished (the program's released threads)
// follows everything its run() did.
bool QThread::isFinished() const
{
    static const auto real = qtFunction<bool (*)(const QThread *)>("_ZNK7QThread10isFinishedEv");
    const bool finished = real(this);
    if (finished)
        __tsan_acquire(const_cast<QThread *>(this));
    return finished;
}

// The same for isRunning() turning false on a started thread (the upload
// rows' retired threads are deleted then).
bool QThread::isRunning() const
{
    static const auto real = qtFunction<bool (*)(const QThread *)>("_ZNK7QThread9isRunningEv");
    const bool running = real(this);
    if (!running)
        __tsan_acquire(const_cast<QThread *>(this));
    return running;
}

bool QThread::wait(unsigned long time)
{
    static const auto real = qtFunction<bool (*)(QThread *, unsigned long)>("_ZN7QThread4waitEm");
    const bool ended = real(this, time);
    if (ended)
        __tsan_acquire(this);
    return ended;
}

// Queued calls and posted events.
//
// A queued signal or QMetaObject::invokeMethod makes a QMetaCallEvent in the
// sending thread (Qt's private class, its size below), copies the arguments
// into it and posts it; the receiving thread delivers and deletes it. The
// allocation hook releases at the new event's address, the notification hook
// acquires there before the event is delivered: one edge per event, from
// the sender's state before it queued the call to the receiver's handling of
// it. The address's release lasts until the event is deleted (the sanitizer
// forgets what was released at an address when its memory is freed), so a
// later event at the same address starts afresh. A block of the same size
// that is no event is never acquired at and costs nothing but a release.
namespace {

// sizeof(QMetaCallEvent) in Qt 5.15 on 64-bit systems; checked on each
// delivery (a mismatch would silently lose every queued call's edge).
constexpr size_t kMetaCallEventSize = 112;

// The arguments of a queued signal: Qt allocates a block for the copy of
// each right after the event, in the same thread, and copies the value into
// it. A copy by Qt's own code is invisible to the sanitizer, but the
// allocation counts as a write, so the next few blocks that the thread
// allocates are released too and the delivery acquires at each argument.
// A copy by the program's own code (its registered types, below) is
// released when complete.
constexpr int kArgumentBlocks = 16;
thread_local int t_blocksAfterEvent = 0;

void onAllocation(const volatile void *block, size_t size)
{
    if (size == kMetaCallEventSize) {
        __tsan_release(const_cast<void *>(block));
        t_blocksAfterEvent = kArgumentBlocks;
    } else if (t_blocksAfterEvent > 0) {
        --t_blocksAfterEvent;
        __tsan_release(const_cast<void *>(block));
    }
}

void onFree(const volatile void *block)
{
    if (t_endingDispatcher && block == t_endingDispatcher) {
        __tsan_release(t_endingThread);
        t_endingDispatcher = nullptr;
    }
}

[[noreturn]] void layoutChanged(const char *what)
{
    std::fprintf(stderr, "tsan_qtsync: %s: QMetaCallEvent is not laid out as this file expects\n", what);
    std::abort();
}

// The queued call's arguments: QMetaCallEvent's array of pointers to the
// copies and their count (offsets in Qt 5.15 on 64-bit systems, after
// QEvent and the sender's fields; the array is inside the event for up to
// three entries, the first being the return value).
struct MetaCallArguments
{
    void **args;
    int count;
};

MetaCallArguments metaCallArguments(QEvent *event)
{
    const auto *bytes = reinterpret_cast<const char *>(event);
    MetaCallArguments a;
    std::memcpy(&a.args, bytes + 48, sizeof a.args);
    std::memcpy(&a.count, bytes + 64, sizeof a.count);
    if (a.count < 0 || a.count > 11)
        layoutChanged("argument count");
    if (a.count > 0 && a.count <= 3 && a.args != reinterpret_cast<void *const *>(bytes + 72))
        layoutChanged("argument array");
    return a;
}

bool onDelivery(void **data)
{
    auto *event = static_cast<QEvent *>(data[1]);
    __tsan_acquire(event);
    if (event->type() == QEvent::MetaCall) {
        if (__sanitizer_get_allocated_size(event) != kMetaCallEventSize)
            layoutChanged("size");
        // The copies of the arguments (see onAllocation).
        const MetaCallArguments a = metaCallArguments(event);
        for (int i = 1; i < a.count; ++i) {
            if (a.args[i])
                __tsan_acquire(a.args[i]);
        }
    }
    return false; // Qt delivers the event as usual
}

const bool g_hooksInstalled = [] {
    if (!__sanitizer_install_malloc_and_free_hooks(onAllocation, onFree)
        || !QInternal::registerCallback(QInternal::EventNotifyCallback, onDelivery)) {
        std::fprintf(stderr, "tsan_qtsync: cannot install the hooks for queued calls\n");
        std::abort();
    }
    return true;
}();

} // namespace

// An event that the program makes itself is constructed after its
// allocation: release once it is complete, when the program posts it.
void QCoreApplication::postEvent(QObject *receiver, QEvent *event, int priority)
{
    static const auto real =
        qtFunction<void (*)(QObject *, QEvent *, int)>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    __tsan_release(event);
    real(receiver, event, priority);
}

// A functor queued with QMetaObject::invokeMethod lives in a slot object
// that the sending and the receiving thread share by a reference count
// inside Qt; the last of them deletes it. Wrapped in this one, whatever
// thread deletes it follows the functor's call (and its making).
namespace {

class TrackedSlot final : public QtPrivate::QSlotObjectBase
{
public:
    explicit TrackedSlot(QtPrivate::QSlotObjectBase *inner)
        : QSlotObjectBase(&TrackedSlot::impl), m_inner(inner)
    {
        __tsan_release(this);
    }

private:
    static void impl(int which, QSlotObjectBase *self, QObject *receiver, void **args, bool *ret)
    {
        auto *tracked = static_cast<TrackedSlot *>(self);
        switch (which) {
        case Call:
            tracked->m_inner->call(receiver, args);
            __tsan_release(tracked);
            break;
        case Compare:
            *ret = tracked->m_inner->compare(args);
            break;
        case Destroy:
            __tsan_acquire(tracked);
            tracked->m_inner->destroyIfLastRef();
            delete tracked;
            break;
        }
    }

    QtPrivate::QSlotObjectBase *const m_inner;
};

} // namespace

bool QMetaObject::invokeMethodImpl(QObject *object, QtPrivate::QSlotObjectBase *slot, Qt::ConnectionType type,
                                   void *ret)
{
    static const auto real = qtFunction<bool (*)(QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType, void *)>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    return real(object, new TrackedSlot(slot), type, ret);
}

// The arguments of a queued signal are copied in the sending thread after
// the event was made, by each type's copy function that Qt registered;
// those of the program's own types (registered from its code) are wrapped
// here so that each copy is released when complete, and the delivery
// acquires it (above). Copies of Qt's own types run inside Qt, where the
// sanitizer sees no access anyway.
namespace {

using Constructor = QMetaType::Constructor;

constexpr int kCopySlots = 128;
Constructor g_constructors[kCopySlots];
std::atomic<int> g_usedCopySlots{0};

template <int N>
void *constructThenRelease(void *where, const void *copy)
{
    void *made = g_constructors[N](where, copy);
    __tsan_release(where);
    return made;
}

template <int... N>
constexpr std::array<Constructor, sizeof...(N)> trampolines(std::integer_sequence<int, N...>)
{
    return {&constructThenRelease<N>...};
}

constexpr auto g_trampolines = trampolines(std::make_integer_sequence<int, kCopySlots>());

Constructor tracked(Constructor constructor)
{
    if (!constructor)
        return constructor;
    const int slot = g_usedCopySlots.fetch_add(1);
    if (slot >= kCopySlots) {
        std::fprintf(stderr, "tsan_qtsync: more than %d registered types: raise kCopySlots\n", kCopySlots);
        std::abort();
    }
    g_constructors[slot] = constructor;
    return g_trampolines[size_t(slot)];
}

} // namespace

int QMetaType::registerNormalizedType(const ::QByteArray &name, Destructor destructor, Constructor constructor,
                                      int size, TypeFlags flags, const QMetaObject *metaObject)
{
    static const auto real =
        qtFunction<int (*)(const ::QByteArray &, Destructor, Constructor, int, TypeFlags, const QMetaObject *)>(
            "_ZN9QMetaType22registerNormalizedTypeERK10QByteArrayPFvPvEPFS3_S3_PKvEi6QFlagsINS_8TypeFlagEEPK11QMetaObject");
    return real(name, destructor, tracked(constructor), size, flags, metaObject);
}
