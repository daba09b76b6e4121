#pragma once
// Turning a page's request text into a command name and its argument map, and
// reading arguments the way every page command reads them.
#include "mainwindow/pageanswer.h"

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>

enum class PageRequestKind {
    Maximise,  // the text holds "maxsizeWindow" anywhere
    Restore,   // the text holds "restoreWindow" anywhere
    Command,   // a JSON object with "FuncName"
    Dropped    // anything else: no answer
};

// Classifies the text; for a command fills the name and the whole map
// ("FuncName" included). A JSON object whose "FuncName" is one of the
// commands (isCommand) is that command whatever its arguments say; only
// other texts are window operations when they hold "maxsizeWindow" or
// "restoreWindow".
PageRequestKind parsePageRequest(const QString &text, const std::function<bool(const QString &)> &isCommand,
                                 QString *funcname, QVariantMap *args);

// Missing members, null, arrays and objects read as ""; numbers as decimal
// text; booleans as "true"/"false".
QString pageArgText(const QVariantMap &args, const QString &name);

// A number to the nearest integer, a decimal text to its value, true to 1,
// anything else 0.
int pageArgNum(const QVariantMap &args, const QString &name);

// Decimal integer texts (the profile's sizes): 0 when not one.
int pageDecimal(const QString &text);

// Width, height and position texts of a page: decimal integers in 64 bits,
// 0 when not one, so that no page number wraps before it is clamped.
qint64 pageDecimal64(const QString &text);

void answerSuccess(const PageAnswerPtr &answer, const QString &text);
void answerFailure(const PageAnswerPtr &answer, const QString &text);

// Passes on the first answer only, from whichever thread gives it.
class OnceAnswer : public PageAnswer
{
public:
    explicit OnceAnswer(PageAnswerPtr target) : m_target(std::move(target)) {}
    void Success(const QString &text) override;
    void Failure(int code, const QString &text) override;
    bool answered() const { return m_answered.load(); }

private:
    PageAnswerPtr m_target;
    std::atomic<bool> m_answered{false};
};
