// devservice --port P --data DIR [--seed FILE] [--digest-only] [--encode-delay MS]
//            [--link-rate N(kbit|mbit|gbit)] [--link-delay Nms]
//
// Runs the local service on 127.0.0.1:P until SIGINT or SIGTERM. When it is
// ready it prints the line "ZAVIX_SERVICE_URL=http://127.0.0.1:P" and the
// demo accounts.

#include "devservice/devservice.h"
#include "devservice/linkemulator.h"

#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdio>

#include <pthread.h>

namespace {

// Written to stderr; every caller then exits with status 2.
void usage()
{
    std::fprintf(stderr,
                 "usage: devservice --port P --data DIR [--seed FILE] [--digest-only] [--encode-delay MS]\n"
                 "                  [--link-rate N(kbit|mbit|gbit)] [--link-delay Nms]\n"
                 "  --link-rate   one rate shared by every connection in both directions\n"
                 "  --link-delay  one-way delay of every byte (an exchange costs twice that)\n");
}

} // namespace

int main(int argc, char **argv)
{
    devsvc::DevService::Options options;
    int port = -1;
    // The demo seed is used unless --seed names another file.
    QString seedPath = devsvc::DevService::demoSeedPath();
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        // When an option that needs a value is the last argument, it fails its branch and ends in
        // the usage error.
        const bool hasValue = i + 1 < argc;
        if (arg == QLatin1String("--port") && hasValue) {
            bool ok = false;
            port = QString::fromLocal8Bit(argv[++i]).toInt(&ok);
            // Port 0 passes this check; non-numeric text fails through ok.
            if (!ok || port < 0 || port > 65535) {
                usage();
                return 2;
            }
        } else if (arg == QLatin1String("--data") && hasValue) {
            options.dataDir = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == QLatin1String("--seed") && hasValue) {
            seedPath = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == QLatin1String("--digest-only")) {
            // Throughput mode: bodies are kept as digests, the log keeps sizes.
            options.digestOnly = true;
            options.logBodyDigest = false;
        } else if (arg == QLatin1String("--encode-delay") && hasValue) {
            // Not checked: text that is not a number becomes 0.
            options.encodeDelayMs = QString::fromLocal8Bit(argv[++i]).toInt();
        } else if (arg == QLatin1String("--link-rate") && hasValue) {
            options.linkBytesPerSecond = devsvc::parseLinkRate(QString::fromLocal8Bit(argv[++i]));
            // parseLinkRate returns 0 for text it cannot read, so anything not positive is
            // refused.
            if (options.linkBytesPerSecond <= 0) {
                usage();
                return 2;
            }
        } else if (arg == QLatin1String("--link-delay") && hasValue) {
            options.linkDelayMs = devsvc::parseLinkDelay(QString::fromLocal8Bit(argv[++i]));
            // parseLinkDelay returns -1 for text it cannot read; 0 is a valid delay.
            if (options.linkDelayMs < 0) {
                usage();
                return 2;
            }
        } else {
            usage();
            return 2;
        }
    }
    // --port and --data are required; all other options have defaults.
    if (port < 0 || options.dataDir.isEmpty()) {
        usage();
        return 2;
    }

    // Signals are taken by sigwait below; the server threads must not see them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // The mask is set before the service creates any thread, and new threads inherit the mask of
    // the thread that creates them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    devsvc::DevService service(options);
    // Seeding happens before start; a seeding or start failure exits with status 1.
    const devsvc::OpResult seeded = service.seedFromFile(seedPath);
    if (!seeded.ok) {
        std::fprintf(stderr, "devservice: %s\n", qPrintable(seeded.error));
        return 1;
    }
    if (!service.start(quint16(port))) {
        std::fprintf(stderr, "devservice: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    std::printf("ZAVIX_SERVICE_URL=%s\n", qPrintable(service.baseUrl()));
    // Printed only when a link option is set. Example: 12,500,000 B/s is shown as 100.0 Mbit/s.
    if (options.linkBytesPerSecond > 0 || options.linkDelayMs > 0)
        std::printf("emulated link: %.1f Mbit/s, %d ms one way (%d ms round trip)\n",
                    double(options.linkBytesPerSecond) * 8 / 1e6, options.linkDelayMs, 2 * options.linkDelayMs);
    std::printf("demo accounts (e-mail / password):\n");
    for (const devsvc::DemoAccount &a : service.demoAccounts())
        std::printf("  %-28s %-12s %s\n", qPrintable(a.email), qPrintable(a.password), a.note.toUtf8().constData());
    // Flushed so that a parent reading stdout through a pipe sees the URL and accounts at once.
    std::fflush(stdout);

    int received = 0;
    // Blocks until SIGINT or SIGTERM arrives, then stops the service and exits with 0.
    sigwait(&signals, &received);
    service.stop();
    return 0;
}
