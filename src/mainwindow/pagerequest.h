#pragma once
// Turning a page's request text into a command name and its argument map, and
// reading arguments the way every page command reads them.
#include "mainwindow/pageanswer.h"

#include <QString>
#include <QVariantMap>

enum class PageRequestKind {
    Maximise,  // the text holds "maxsizeWindow" anywhere
    Restore,   // the text holds "restoreWindow" anywhere
    Command,   // a JSON object with "FuncName"
    Dropped    // anything else: no answer
};

// Classifies the text; for a command fills the name and the whole map
// ("FuncName" included).
PageRequestKind parsePageRequest(const QString &text, QString *funcname, QVariantMap *args);

// Missing members, null, arrays and objects read as ""; numbers as decimal
// text; booleans as "true"/"false".
QString pageArgText(const QVariantMap &args, const QString &name);

// A number to the nearest integer, a decimal text to its value, true to 1,
// anything else 0.
int pageArgNum(const QVariantMap &args, const QString &name);

// Width/height texts of the view commands: decimal integers, 0 when not one.
int pageDecimal(const QString &text);

void answerSuccess(const PageAnswerPtr &answer, const QString &text);
void answerFailure(const PageAnswerPtr &answer, const QString &text);
