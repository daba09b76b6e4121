#pragma once
// What became of a page's main-frame load. Qt WebEngine only says "failed";
// it shows its error page for every failure except an abort (a stop, a
// navigation that became a download or was refused). The error page commits
// a history entry of its own, which an abort never does; on a busy machine
// that is the only trace, as its load may report no progress between the
// start and the end. Internal to the engine layer.
#include <QString>
#include <QUrl>

namespace engine {

class LoadResult
{
public:
    // The engine's error codes of failed loads.
    enum Code { Aborted = -3, Failed = -2, UnknownScheme = -302 };

    // The page's current history entry.
    struct Entry
    {
        int index = -1;
        QUrl url;
        bool operator==(const Entry &o) const { return index == o.index && url == o.url; }
    };

    void started(const Entry &current);
    void progress(int percent);
    // The browser's own stop: whatever follows is an abort.
    void stopRequested() { m_stopped = true; }

    // The code of a load that ended without success, and its text.
    Code failure(const QUrl &failedUrl, const Entry &current) const;
    static QString text(Code code);

private:
    Entry m_atStart;
    bool m_errorPage = false;
    bool m_stopped = false;
};

} // namespace engine
