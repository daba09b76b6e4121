// Local serving of "local" addresses and the image scheme: mapping below the
// local root, refusal of everything outside it, byte-exact bodies.
#include "../fakehost.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

namespace {

// 32 characters up to and including "/local/", like the built-in start addresses.
const QString kPrefix = QStringLiteral("http://pages.oxa.tst:8080/local/");

// The multiplier 7 is odd, so the low byte of i * 7 takes each of the 256 values exactly twice
// over 512 steps. NUL, line ends and bytes above 0x7f are among them, so a body that went through
// text handling or stopped at a NUL would no longer compare equal.
QByteArray binaryBytes()
{
    QByteArray b;
    for (int i = 0; i < 512; ++i)
        b.append(char(i * 7));
    return b;
}

// Builds a small site below a temporary folder and asks the client for it without a browser.
// Requests are answered from localRoot, which a test may change after SetUp.
class ResourceTest : public FakeHost
{
protected:
    void SetUp() override
    {
        FakeHost::SetUp();
        ASSERT_EQ(kPrefix.size(), 32);
        ASSERT_TRUE(dir.isValid());
        // The root sits one level below the temporary folder so that secret.txt can lie right
        // beside it, outside the root yet only one ".." away.
        localRoot = dir.path() + QStringLiteral("/template");
        QDir().mkpath(localRoot + QStringLiteral("/skin"));
        QDir().mkpath(localRoot + QStringLiteral("/device/image"));
        write(QStringLiteral("skin/index.html"), "<html>caf\xc3\xa9</html>");
        write(QStringLiteral("skin/app.js"), "var a = 1;");
        write(QStringLiteral("skin/style.css"), "body{}");
        write(QStringLiteral("skin/data.json"), "{\"a\":1}");
        write(QStringLiteral("skin/a.png"), binaryBytes());
        write(QStringLiteral("skin/font.woff2"), binaryBytes());
        write(QStringLiteral("skin/my file.html"), "spaced");
        write(QStringLiteral("skin/empty.html"), "");
        QFile secret(dir.path() + QStringLiteral("/secret.txt"));
        secret.open(QIODevice::WriteOnly);
        secret.write("secret");
        secret.close();
        // The link itself lies inside the root and only its target is outside, so comparing the
        // path text with the root cannot catch it; the target has to be resolved.
        QFile::link(dir.path() + QStringLiteral("/secret.txt"), localRoot + QStringLiteral("/skin/link.txt"));

        QImage img(4, 3, QImage::Format_RGB32);
        img.fill(Qt::red);
        img.save(localRoot + QStringLiteral("/device/image/key.png"));
    }
    void write(const QString &rel, const QByteArray &bytes)
    {
        QFile f(localRoot + QLatin1Char('/') + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    engine::CompletedResponse get(const QString &address)
    {
        engine::Request r;
        r.url = address;
        return engine::runResourceHandler(client->GetResourceHandler(nullptr, r), r);
    }
    QTemporaryDir dir;
};

TEST_F(ResourceTest, LocalAddressesAreServedByteForByteWithTheirType)
{
    struct Case
    {
        QString path;
        QByteArray mime;
        QByteArray body;
    } cases[] = {
        {QStringLiteral("skin/index.html?lang=en"), "text/html", "<html>caf\xc3\xa9</html>"},
        {QStringLiteral("skin/app.js"), "application/javascript", "var a = 1;"},
        {QStringLiteral("skin/style.css"), "text/css", "body{}"},
        {QStringLiteral("skin/data.json"), "application/json", "{\"a\":1}"},
        {QStringLiteral("skin/a.png?v=2"), "image/png", binaryBytes()},
        {QStringLiteral("skin/font.woff2"), "font/woff2", binaryBytes()},
        {QStringLiteral("skin/my%20file.html"), "text/html", "spaced"},
    };
    for (const Case &c : cases) {
        const auto r = get(kPrefix + c.path);
        ASSERT_TRUE(r.ok) << qPrintable(c.path);
        EXPECT_EQ(r.response.status, 200) << qPrintable(c.path);
        EXPECT_EQ(r.response.mimeType, c.mime) << qPrintable(c.path);
        EXPECT_EQ(r.body, c.body) << qPrintable(c.path);
    }
}

TEST_F(ResourceTest, NothingOutsideTheRootIsReachable)
{
    // "skin/../../secret.txt" climbs from skin to the root and then to the temporary folder, where
    // the file really exists, so a 404 means refusal and not absence. The escaped forms turn into
    // ".." or a slash only when decoded, so the check must follow the decoding.
    for (const char *path : {"../secret.txt", "%2e%2e/secret.txt", "skin/../../secret.txt", "skin/%2E%2E/%2e%2e/secret.txt",
                             "..%2fsecret.txt", "skin/link.txt"}) {
        const auto r = get(kPrefix + QString::fromLatin1(path));
        // A refused address still gets a handler with its own 404, unlike a file missing below the
        // root, for which there is no handler at all.
        ASSERT_TRUE(r.ok) << path;
        EXPECT_EQ(r.response.status, 404) << path;
        EXPECT_TRUE(r.body.isEmpty()) << path;
    }
}

TEST_F(ResourceTest, OtherAddressesAreLeftToTheNetwork)
{
    engine::Request r;
    for (const char *address : {"http://pages.oxa.tst:8080/remote/skin/index.html", // no "local"
                                "http://pages.oxa.tst:8080/local/skin/missing.html",
                                "http://pages.oxa.tst:8080/local/skin/empty.html",
                                "http://pages.oxa.tst:8080/local/skin", // a folder
                                "http://local.test/"}) {                 // 32 characters or fewer: the root folder
        r.url = QString::fromLatin1(address);
        EXPECT_EQ(client->GetResourceHandler(nullptr, r), nullptr) << address;
    }
    localRoot.clear(); // no root: nothing is served from disk
    // This same file is served while the root is set, so the null can only come from the cleared
    // root.
    r.url = kPrefix + QStringLiteral("skin/app.js");
    EXPECT_EQ(client->GetResourceHandler(nullptr, r), nullptr);
}

TEST_F(ResourceTest, ImageSchemeServesFromTheImageFolderOfTheFirstSegment)
{
    // "pellomy://settings/" plus 13 characters make the 32 that are dropped.
    const QString prefix = QStringLiteral("pellomy://settings/0123456789ab/");
    ASSERT_EQ(prefix.size(), 32);
    // Dropping the 32 characters leaves "device/K1/image/key.png", and the file served is
    // device/image/key.png: the first segment, the image folder and the last segment count, while
    // K1 has no part in the path.
    engine::Request request;
    request.url = prefix + QStringLiteral("device/K1/image/key.png");
    auto handler = client->Create(nullptr, QStringLiteral("pellomy"), request);
    ASSERT_TRUE(handler);
    auto r = engine::runResourceHandler(handler, request);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.response.status, 200);
    EXPECT_EQ(r.response.mimeType, QByteArray("image/png"));
    QImage img;
    ASSERT_TRUE(img.loadFromData(r.body, "png"));
    EXPECT_EQ(img.size(), QSize(4, 3));

    // Small reads return the image in blocks, then false.
    auto small = client->Create(nullptr, QStringLiteral("pellomy"), request);
    struct Cb : engine::ResourceCallback
    {
        void Continue() override {}
        void Cancel() override {}
    };
    // The order is process, headers, then reads. The callback does nothing, so the loop works only
    // because the data is ready as soon as ProcessRequest returns.
    auto cb = std::make_shared<Cb>();
    engine::Request again = request;
    ASSERT_TRUE(small->ProcessRequest(again, cb));
    engine::Response resp;
    qint64 length = 0;
    QString redirect;
    small->GetResponseHeaders(resp, length, redirect);
    QByteArray joined;
    // A PNG takes 33 bytes for its signature and header chunk alone, so a 16-byte buffer forces at
    // least three reads.
    char buf[16];
    int read = 0;
    int blocks = 0;
    while (small->ReadResponse(buf, int(sizeof buf), read, cb)) {
        joined.append(buf, read);
        ++blocks;
    }
    EXPECT_EQ(joined, r.body);
    EXPECT_EQ(length, r.body.size());
    EXPECT_GT(blocks, 1);
}

TEST_F(ResourceTest, ImageSchemeRefusesWhatItCannotServe)
{
    const QString prefix = QStringLiteral("pellomy://settings/0123456789ab/");
    engine::Request request;
    // A .jpg name fails the request outright, whereas a missing .png below gets a 404.
    request.url = prefix + QStringLiteral("device/K1/image/key.jpg");
    EXPECT_FALSE(engine::runResourceHandler(client->Create(nullptr, QString(), request), request).ok);

    // The first segment is the one that could lead out: "%2e%2e/x/image/key.png" would map to an
    // image folder beside the root.
    for (const char *path : {"%2e%2e/x/image/key.png", "device/K1/image/missing.png", "../device/image/key.png"}) {
        request.url = prefix + QString::fromLatin1(path);
        auto r = engine::runResourceHandler(client->Create(nullptr, QString(), request), request);
        ASSERT_TRUE(r.ok) << path;
        EXPECT_EQ(r.response.status, 404) << path;
        EXPECT_TRUE(r.body.isEmpty()) << path;
    }
}

} // namespace
