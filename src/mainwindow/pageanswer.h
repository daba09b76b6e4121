#pragma once
// The answer side of one page request. The browser layer hands each request
// over with one of these; a command answers through it at most once, with
// Success(text) or Failure(0, text). It may be answered from any thread.
#include <QString>

#include <memory>

class PageAnswer
{
public:
    virtual ~PageAnswer() = default;
    virtual void Success(const QString &text) = 0;
    virtual void Failure(int code, const QString &text) = 0;
};

using PageAnswerPtr = std::shared_ptr<PageAnswer>;
