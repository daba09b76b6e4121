#pragma once
// What became of a page's main-frame load. Qt WebEngine only says "failed";
// it shows its error page for every failure except an abort (a stop, a
// navigation that became a download or was refused), and that error page
// loads with progress between the start and the end, which an abort never
// has. Internal to the engine layer.
#include <QString>

class QUrl;

namespace engine {

class LoadResult
{
public:
    // The engine's error codes of failed loads.
    enum Code { Aborted = -3, Failed = -2, UnknownScheme = -302 };

    void started();
    void progress(int percent);
    // The browser's own stop: whatever follows is an abort.
    void stopRequested() { m_stopped = true; }

    // The code of a load that ended without success, and its text.
    Code failure(const QUrl &failedUrl) const;
    static QString text(Code code);

private:
    bool m_errorPage = false;
    bool m_stopped = false;
};

} // namespace engine
