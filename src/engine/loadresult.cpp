#include "engine/loadresult.h"

#include "engine/schemes.h"

#include <QUrl>

namespace engine {

void LoadResult::started()
{
    m_errorPage = false;
    m_stopped = false;
}

void LoadResult::progress(int percent)
{
    if (percent > 0 && percent < 100)
        m_errorPage = true; // only looked at when the load failed
}

LoadResult::Code LoadResult::failure(const QUrl &failedUrl) const
{
    if (m_stopped || !m_errorPage)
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
