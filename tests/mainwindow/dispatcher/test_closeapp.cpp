// "CloseApp" ends the program: a program of its own, since the quit cannot
// be taken back.
#include "core/appglobals.h"
#include "fakeanswer.h"
#include "fakewindowbrowser.h"
#include "mainwindow/window.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(CloseApp, AnswersAndQuits)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    setAppDirPrefix(dir.path() + QLatin1Char('/'));
    {
        Window window(std::make_unique<FakeBrowser>());
        EXPECT_FALSE(appQuitting());

        auto answer = makeFakeAnswer();
        window.onJsMessage(QStringLiteral(R"({"FuncName":"CloseApp"})"), answer);
        ASSERT_EQ(answer->answers.size(), 1);
        EXPECT_TRUE(answer->answers[0].success);
        EXPECT_EQ(answer->answers[0].text, QStringLiteral("modify conf sucess"));
        EXPECT_TRUE(appQuitting());
    }
    setAppDirPrefix(QString());
}

} // namespace
