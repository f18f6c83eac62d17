// historyInfo.json: the finished uploads of the history page.
#include "fuzz/fuzzcheck.h"
#include "prefs/historyrecord.h"
#include "account/userdatafile.h"

#include <QJsonArray>

namespace {

// Entries are compared in order across all eight text fields, and lists of different sizes differ
// at once.
bool sameEntries(const QList<HistoryEntry> &a, const QList<HistoryEntry> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        const HistoryEntry &x = a.at(i);
        const HistoryEntry &y = b.at(i);
        if (x.path != y.path || x.filename != y.filename || x.fileSize != y.fileSize
            || x.finishTime != y.finishTime || x.status != y.status || x.vid != y.vid || x.cataid != y.cataid
            || x.cataname != y.cataname)
            return false;
    }
    return true;
}

void checkFile(const QByteArray &content)
{
    const userdata::ReadResult read = userdata::decode(content);
    // Input the file reader rejects is not checked further.
    if (!read.ok)
        return;
    const history::LoadResult loaded = history::fromDocument(read.document);
    // Loading has to succeed exactly when the decoded document is a JSON array.
    FUZZ_CHECK(loaded.ok == read.document.isArray());
    if (!loaded.ok)
        return;
    // Each array element yields exactly one entry, so nothing is dropped or merged.
    FUZZ_CHECK(loaded.entries.size() == read.document.array().size());
    // The entries the page shows are saved and loaded back unchanged.
    const userdata::ReadResult reread =
        userdata::decode(userdata::encode(history::toDocument(loaded.entries)));
    FUZZ_CHECK(reread.ok);
    const history::LoadResult again = history::fromDocument(reread.document);
    FUZZ_CHECK(again.ok);
    FUZZ_CHECK(sameEntries(again.entries, loaded.entries));
}

} // namespace

FUZZ_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    checkFile(input);
    // The same bytes are checked again base64-encoded, as the stored form of a file whose JSON
    // text is the input.
    checkFile(input.toBase64());
    return 0;
}
