// Built and run by scripts/tsan.sh before the suites: shows that the
// ThreadSanitizer build sees Qt's hand-offs between threads (tsan_qtsync.cpp)
// and that it still reports what no hand-off orders.
//
//   tsan_selfcheck <case>   runs one case; a report ends it with the
//                           sanitizer's exit code (66)
//   tsan_selfcheck --list   prints each case with the outcome it must have
//                           ("clean" or "race")
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Written by one thread, read by another; plain memory on purpose.
int g_value = 0;

struct Payload
{
    std::vector<int> numbers;
};

} // namespace

Q_DECLARE_METATYPE(Payload)

class Emitter final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void ready(int unused);
    void payload(const Payload &p);
};

class Receiver final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
public slots:
    void onReady(int)
    {
        m_seen = g_value;
        QCoreApplication::quit();
    }
    void onPayload(const Payload &p)
    {
        m_seen = g_value + int(p.numbers.size());
        QCoreApplication::quit();
    }

public:
    bool event(QEvent *e) override
    {
        if (e->type() == handOffEvent()) {
            m_seen = g_value;
            QCoreApplication::quit();
            return true;
        }
        return QObject::event(e);
    }
    static QEvent::Type handOffEvent() { return QEvent::Type(QEvent::User + 1); }
    int m_seen = 0;
};

// A thread class of the program's own (its meta-object is the program's).
class OwnThread final : public QThread
{
    Q_OBJECT
public:
    using QThread::QThread;

protected:
    void run() override { g_value = 42; }
};

namespace {

class HandOffEvent final : public QEvent
{
public:
    explicit HandOffEvent(int n) : QEvent(Receiver::handOffEvent()), m_n(n) {}
    int m_n;
};

// Set (relaxed: it orders nothing) once the main thread's event loop ended.
std::atomic<bool> g_loopEnded{false};

// Runs fn in a new thread; the main thread starts its event loop only a
// while later, so what fn queues is delivered after fn returned, and the
// thread lives on until the loop ended (its end orders nothing that the
// loop reads). A case ends when something calls quit() (or after 20 s, a
// failure).
int runWithWorker(const std::function<void()> &fn)
{
    QThread *worker = QThread::create([fn] {
        fn();
        QDeadlineTimer deadline(30000);
        while (!g_loopEnded.load(std::memory_order_relaxed) && !deadline.hasExpired())
            QThread::msleep(5);
    });
    worker->start();
    QThread::msleep(200);
    QTimer::singleShot(20000, [] {
        std::fprintf(stderr, "tsan_selfcheck: timed out\n");
        QCoreApplication::exit(2);
    });
    const int rc = QCoreApplication::exec();
    g_loopEnded.store(true, std::memory_order_relaxed);
    worker->wait();
    delete worker;
    return rc;
}

struct Case
{
    const char *name;
    bool racy;
    std::function<int()> run;
};

std::vector<Case> cases()
{
    return {
        // A value written before a queued signal and read in its slot.
        {"queued-signal", false, [] {
             Emitter emitter;
             Receiver receiver;
             QObject::connect(&emitter, &Emitter::ready, &receiver, &Receiver::onReady, Qt::QueuedConnection);
             return runWithWorker([&] {
                 g_value = 42;
                 emit emitter.ready(1);
             });
         }},
        // The same with an argument of the program's own type, copied by
        // the queued connection in the sending thread.
        {"queued-argument", false, [] {
             qRegisterMetaType<Payload>();
             Emitter emitter;
             Receiver receiver;
             QObject::connect(&emitter, &Emitter::payload, &receiver, &Receiver::onPayload, Qt::QueuedConnection);
             return runWithWorker([&] {
                 g_value = 42;
                 emit emitter.payload(Payload{{1, 2, 3}});
             });
         }},
        // A signal that Qt emits itself (no call from the program's code).
        {"qt-signal", false, [] {
             QObject emitter;
             Receiver receiver;
             QObject::connect(&emitter, &QObject::objectNameChanged, &receiver, [&receiver] {
                 receiver.m_seen = g_value;
                 QCoreApplication::quit();
             }, Qt::QueuedConnection);
             return runWithWorker([&] {
                 g_value = 42;
                 emitter.setObjectName(QStringLiteral("x"));
             });
         }},
        // A functor queued with QMetaObject::invokeMethod.
        {"invoke-functor", false, [] {
             Receiver receiver;
             return runWithWorker([&] {
                 g_value = 42;
                 QMetaObject::invokeMethod(&receiver, [&receiver] {
                     receiver.m_seen = g_value;
                     QCoreApplication::quit();
                 }, Qt::QueuedConnection);
             });
         }},
        // A slot queued by name.
        {"invoke-name", false, [] {
             Receiver receiver;
             return runWithWorker([&] {
                 g_value = 42;
                 QMetaObject::invokeMethod(&receiver, "onReady", Qt::QueuedConnection, Q_ARG(int, 1));
             });
         }},
        // An event of the program's own, posted to an object of another thread.
        {"posted-event", false, [] {
             Receiver receiver;
             return runWithWorker([&] {
                 g_value = 42;
                 QCoreApplication::postEvent(&receiver, new HandOffEvent(7));
             });
         }},
        // A mutex that the program locks and unlocks itself.
        {"mutex", false, [] {
             QMutex mutex;
             QThread *worker = QThread::create([&] {
                 QMutexLocker lock(&mutex);
                 ++g_value;
             });
             worker->start();
             {
                 QMutexLocker lock(&mutex);
                 ++g_value;
             }
             worker->wait();
             delete worker;
             return 0;
         }},
        // What a thread wrote, read after wait() returned.
        {"thread-end", false, [] {
             QThread *worker = QThread::create([] { g_value = 42; });
             worker->start();
             worker->wait();
             const int seen = g_value;
             delete worker;
             return seen == 42 ? 0 : 1;
         }},
        // A thread deleted once it says it is finished, while a queued
        // receiver of its finished() makes Qt read its meta-object after
        // the direct receivers ran.
        {"thread-deleted-when-finished", false, [] {
             auto *thread = new OwnThread;
             QObject receiver;
             QObject::connect(thread, &QThread::finished, &receiver, [] {}, Qt::QueuedConnection);
             thread->start();
             QDeadlineTimer deadline(20000);
             while (!thread->isFinished() && !deadline.hasExpired())
                 QThread::msleep(1);
             const bool finished = thread->isFinished();
             if (finished)
                 delete thread;
             return finished && g_value == 42 ? 0 : 1;
         }},
        // Written after the call was queued: no hand-off orders it with the
        // read in the functor.
        {"write-after-invoke", true, [] {
             Receiver receiver;
             return runWithWorker([&] {
                 QMetaObject::invokeMethod(&receiver, [&receiver] {
                     receiver.m_seen = g_value;
                     QCoreApplication::quit();
                 }, Qt::QueuedConnection);
                 g_value = 42;
             });
         }},
        // The same after a queued signal.
        {"write-after-signal", true, [] {
             Emitter emitter;
             Receiver receiver;
             QObject::connect(&emitter, &Emitter::ready, &receiver, &Receiver::onReady, Qt::QueuedConnection);
             return runWithWorker([&] {
                 emit emitter.ready(1);
                 g_value = 42;
             });
         }},
        // A later queued call does not order what the sender did before it
        // with an earlier call's functor: both are delivered after the
        // sender wrote, but only the second one follows the write.
        {"earlier-call", true, [] {
             Receiver receiver;
             return runWithWorker([&] {
                 QMetaObject::invokeMethod(&receiver, [&receiver] { receiver.m_seen = g_value; },
                                           Qt::QueuedConnection);
                 g_value = 42;
                 QMetaObject::invokeMethod(&receiver, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
             });
         }},
        // Two threads on one value without a lock.
        {"unlocked", true, [] {
             QThread *worker = QThread::create([] { ++g_value; });
             worker->start();
             ++g_value;
             worker->wait();
             delete worker;
             return 0;
         }},
    };
}

} // namespace

int main(int argc, char **argv)
{
    // Qt's own event dispatcher instead of GLib's: GLib wakes a thread with
    // a write() that the sanitizer sees and takes for an edge from
    // everything the waking thread did before, which would hide the cases
    // that must be reported. With Qt's, the edges are those of
    // tsan_qtsync.cpp alone.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    const std::vector<Case> all = cases();
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const Case &c : all)
            std::printf("%s %s\n", c.name, c.racy ? "race" : "clean");
        return 0;
    }
    for (const Case &c : all) {
        if (argc == 2 && std::strcmp(argv[1], c.name) == 0)
            return c.run();
    }
    std::fprintf(stderr, "usage: %s --list | <case>\n", argv[0]);
    return 2;
}

#include "tsan_selfcheck.moc"
