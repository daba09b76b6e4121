#pragma once
// Records what a page command answers, in place of the browser's answer handle.
#include "mainwindow/pageanswer.h"

#include <QString>
#include <QStringList>

struct RecordedAnswer
{
    bool success = false;
    int code = -1;
    QString text;
};

class FakeAnswer : public PageAnswer
{
public:
    void Success(const QString &text) override { answers.append({true, 0, text}); }
    void Failure(int code, const QString &text) override { answers.append({false, code, text}); }

    QList<RecordedAnswer> answers;
};

inline std::shared_ptr<FakeAnswer> makeFakeAnswer() { return std::make_shared<FakeAnswer>(); }
