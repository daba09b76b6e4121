// The browser host in a real engine: pages of our own, served from a
// temporary template folder, talk to native code and receive page events.
#include "../pagehost.h"

#include <QDir>
#include <QFile>

namespace {

using pagehost::kPrefix;
using IntegrationTest = pagehost::PageTest;

// Opens test pages in a real web engine and checks native code and page against each other through
// the text lines the pages report. A test opens a page under a name, waits on the shared driver
// for the expected reports and, where native code is to speak first, sends through the global
// client handler once the page is ready. Other tests let the page load its own files and compare
// what it saw with the files on disk. The entry point hands the run to the page host, which brings
// up the engine around the tests.
TEST_F(IntegrationTest, PageGetsNativeAnswersInItsSuccessAndFailureFunctions)
{
    open(QStringLiteral("main"), QStringLiteral("skin/query.html"));
    EXPECT_TRUE(driver.waitFor(QStringLiteral("success:pong"))) << driver.reports.join('\n').toStdString();
    EXPECT_TRUE(driver.waitFor(QStringLiteral("failure:7:refused"))) << driver.reports.join('\n').toStdString();
    EXPECT_TRUE(globalClientHandler->GetBrowser()->mainFrameUrl().startsWith(kPrefix));
}

TEST_F(IntegrationTest, RegisteredPageReceivesDevicesChangedAsAnArray)
{
    open(QStringLiteral("main"), QStringLiteral("skin/events.html?who=A"));
    ASSERT_TRUE(driver.waitFor(QStringLiteral("A:ready")));
    // A ready report alone is not enough: the send below addresses pages the native side knows, so
    // the test stops here if the page is not filed under its name.
    ASSERT_TRUE(filed(QStringLiteral("main")));
    globalClientHandler->SendDevicesChanged(2);
    EXPECT_TRUE(driver.waitFor(QStringLiteral("A:devicesChanged:true:[2]"))) << driver.reports.join('\n').toStdString();
}

TEST_F(IntegrationTest, EachPageNameGetsOnlyItsOwnMessages)
{
    open(QStringLiteral("A"), QStringLiteral("skin/events.html?who=A"));
    ASSERT_TRUE(driver.waitFor(QStringLiteral("A:ready")));
    ASSERT_TRUE(filed(QStringLiteral("A")));
    open(QStringLiteral("B"), QStringLiteral("skin/events.html?who=B"));
    ASSERT_TRUE(driver.waitFor(QStringLiteral("B:ready")));
    ASSERT_TRUE(filed(QStringLiteral("B")));

    // The page opened last is sent to first, so delivery that merely followed the order of opening
    // would show up as a swapped message.
    globalClientHandler->SendBrowserMsg(QStringLiteral("to-b"), QStringLiteral("B"));
    globalClientHandler->SendBrowserMsg(QStringLiteral("to-a"), QStringLiteral("A"));
    EXPECT_TRUE(driver.waitFor(QStringLiteral("B:onBrowserMsg:[\"to-b\"]")));
    EXPECT_TRUE(driver.waitFor(QStringLiteral("A:onBrowserMsg:[\"to-a\"]")));
    // Absence can only be checked after a wait: a message delivered to the wrong page might
    // otherwise arrive after the two checks below and go unnoticed.
    eventwait::pause(200);
    EXPECT_FALSE(driver.reports.contains(QStringLiteral("A:onBrowserMsg:[\"to-b\"]")));
    EXPECT_FALSE(driver.reports.contains(QStringLiteral("B:onBrowserMsg:[\"to-a\"]")));
}

TEST_F(IntegrationTest, LocalAddressesAreServedFromTheRootByteForByte)
{
    open(QStringLiteral("main"), QStringLiteral("skin/local.html"));
    EXPECT_TRUE(driver.waitFor(QStringLiteral("js:true"))) << driver.reports.join('\n').toStdString();
    EXPECT_TRUE(driver.waitFor(QStringLiteral("css:rgb(1, 2, 3)")));
    EXPECT_TRUE(driver.waitFor(QString::fromUtf8("text:café")));
    EXPECT_TRUE(driver.waitFor(QStringLiteral("img:5x4")));
    // The expected bytes are read from disk at run time, so the comparison in hex shows up a byte
    // changed on the way.
    QFile bin(root + QStringLiteral("/skin/img/bin.png"));
    ASSERT_TRUE(bin.open(QIODevice::ReadOnly));
    EXPECT_EQ(driver.firstStartingWith(QStringLiteral("bytes:")),
              QStringLiteral("bytes:") + QString::fromLatin1(bin.readAll().toHex()));
}

TEST_F(IntegrationTest, ImageThroughTheCustomSchemeLoadsAndNothingOutsideTheRoot)
{
    // What an escape from the root would find: an image beside the root.
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/image")));
    ASSERT_TRUE(QFile::copy(root + QStringLiteral("/device/image/key.png"), dir.path() + QStringLiteral("/image/key.png")));
    open(QStringLiteral("main"), QStringLiteral("skin/scheme.html"));
    EXPECT_TRUE(driver.waitFor(QStringLiteral("scheme:6x3"))) << driver.all().toStdString();
    for (const char *name : {"escape-slash", "escape-dots", "escape-mixed"})
        EXPECT_EQ(driver.firstStartingWith(QString::fromLatin1(name) + QLatin1Char(':')).toStdString(),
                  std::string(name) + ":error");
}

} // namespace

int main(int argc, char **argv)
{
    return pagehost::runWithEngine(argc, argv);
}
