// The client on a machine whose OpenGL fails: every GL context it asks for
// is refused, or all from the third on (the window's own among them). It
// still starts, loads the start page and shows it.
#include "../../support/clientfixture.h"
#include "../../support/pageonscreen.h"

#include <QFile>

#include <gtest/gtest.h>

#include <csignal>

namespace {

class GlFailure : public ClientRunTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(GlFailure, TheClientStartsAndShowsTheStartPage)
{
    const QString glLog = sandbox.root() + QStringLiteral("/gl.log");
    sandbox.setEnv(QStringLiteral("LD_PRELOAD"), QStringLiteral(OXA_GL_FAIL));
    sandbox.setEnv(QStringLiteral("OXA_GL_FAIL_FROM"), QString::number(GetParam()));
    sandbox.setEnv(QStringLiteral("OXA_GL_FAIL_LOG"), glLog);
    start();
    ASSERT_TRUE(waitForOutput(QStringLiteral("Oxa page status: Native side ready.")))
        << output.toStdString() << "\nlog:\n" << sandbox.log().toStdString();
    QFile calls(glLog);
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    EXPECT_TRUE(calls.readAll().startsWith("loaded\n")) << "the failing GL was not in place";

    const QString shot = shotPath(QStringLiteral("app_compositing_gl_fails_from_%1.png").arg(GetParam()));
    const PageOnScreen seen = waitForPageOnScreen(shot);
    EXPECT_TRUE(seen.shows()) << "screenshot " << shot.toStdString() << ": button " << seen.button << ", title bar "
                              << seen.titleBar;

    ::kill(pid_t(client->processId()), SIGTERM);
    ASSERT_TRUE(client->waitForFinished(30000));
    EXPECT_EQ(client->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client->exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(ContextsRefused, GlFailure, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param == 1 ? std::string("Every") : "FromTheThird";
                         });

} // namespace
