#include "engine/loadresult.h"

#include "engine/schemes.h"

namespace engine {

void LoadResult::started(const Entry &current)
{
    m_atStart = current;
    m_errorPage = false;
    m_stopped = false;
}

void LoadResult::progress(int percent)
{
    if (percent > 0 && percent < 100)
        m_errorPage = true; // only looked at when the load failed
}

LoadResult::Code LoadResult::failure(const QUrl &failedUrl, const Entry &current) const
{
    // A failed reload commits its error page over the same entry; only its
    // progress tells it.
    if (m_stopped || (!m_errorPage && current == m_atStart))
        return Aborted;
    return isEngineScheme(failedUrl.scheme().toLower()) ? Failed : UnknownScheme;
}

QString LoadResult::text(Code code)
{
    switch (code) {
    case Aborted:
        return QStringLiteral("ERR_ABORTED");
    case UnknownScheme:
        return QStringLiteral("ERR_UNKNOWN_URL_SCHEME");
    default:
        return QStringLiteral("ERR_FAILED");
    }
}

} // namespace engine
