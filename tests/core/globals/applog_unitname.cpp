// A source file that logs under the name of the unit it belongs to.
#define APP_LOG_UNIT "updateDlg"
#include "core/applog.h"

int logFromPartOfUnit(const QString &text)
{
    const int line = __LINE__ + 1;
    APP_LOG(text);
    return line;
}
