/*
 * Sends requests through HttpRequestWorker to a LoopbackServer and checks them from both ends. The
 * request tests build a server, a worker and an HttpRequestParams, then hand the last two to
 * run(), which blocks until the worker reports completion. Afterwards they compare what execute
 * wrote back into the params, what the server received and what the worker holds in response,
 * errorCode and errorText. The server must outlive the request, and the params must be filled
 * before run(). Header attribute quoting is checked by direct calls, without a server.
 */
#include "update/httprequestworker.h"

#include "../loopbackserver.h"

#include <QJsonArray>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// Runs one request to its end; the echo of the server comes back as JSON.
QJsonObject run(HttpRequestWorker &worker, HttpRequestParams &params)
{
    // The spy must be attached before execute, or a signal could go uncounted. wait() then runs
    // the event loop the network reply depends on, for up to 10 seconds. Since execute takes the
    // address of params, its changes to url, layout and files are visible to the caller.
    QSignalSpy spy(&worker, &HttpRequestWorker::on_execution_finished);
    worker.execute(&params);
    EXPECT_TRUE(spy.wait(10000));
    EXPECT_EQ(spy.count(), 1);
    // EXPECT does not stop the function, so after a timeout the spy is still empty here and
    // first() would have no element to return.
    if (!spy.isEmpty()) {
        EXPECT_EQ(spy.first().first().value<HttpRequestWorker *>(), &worker);
    }
    // An empty or non-JSON response parses to an empty object, so tests of failed or plain-text
    // answers can simply ignore the return value.
    return QJsonDocument::fromJson(worker.response).object();
}

QByteArray echoedBody(const QJsonObject &echo)
{
    // The body travels as base64 because a JSON string cannot carry arbitrary bytes, such as the
    // 0x00 0x01 of the multipart test.
    return QByteArray::fromBase64(echo.value(QStringLiteral("body")).toString().toLatin1());
}

} // namespace

TEST(HttpRequestWorker, QueryVariablesInKeyOrderPercentEncoded)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    HttpRequestWorker worker(nullptr);
    HttpRequestParams params(server.url(QStringLiteral("/echo")), QStringLiteral("GET"));
    // The variables are added out of key order on purpose; the query must come out as fwversion,
    // noencrypt, version.
    params.addVariable(QStringLiteral("version"), QStringLiteral("2.0 β"));
    params.addVariable(QStringLiteral("fwversion"), QStringLiteral("K&1=2/x~y"));
    params.addVariable(QStringLiteral("noencrypt"), QStringLiteral("0"));
    params.addVariable(QStringLiteral("noencrypt"), QStringLiteral("1")); // replaces

    const QJsonObject echo = run(worker, params);
    EXPECT_EQ(worker.errorCode, 0);
    EXPECT_EQ(params.layout, LayoutInUrl);
    // A space becomes %20 rather than a plus sign, β becomes its two UTF-8 bytes CE B2, and the
    // separators & = / are escaped inside values, while ~ stays as it is.
    const QString query = QStringLiteral("?fwversion=K%261%3D2%2Fx~y&noencrypt=1&version=2.0%20%CE%B2");
    EXPECT_EQ(params.url, server.url(QStringLiteral("/echo")) + query);
    EXPECT_EQ(echo.value(QStringLiteral("path")).toString(), QStringLiteral("/echo") + query);
    const QJsonObject headers = echo.value(QStringLiteral("headers")).toObject();
    EXPECT_EQ(headers.value(QStringLiteral("User-Agent")).toString(), QStringLiteral("Agent name goes here"));
    EXPECT_FALSE(headers.contains(QStringLiteral("Content-Type")));
    EXPECT_TRUE(echoedBody(echo).isEmpty());
}

TEST(HttpRequestWorker, LayoutAndMethodChoices)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    struct Case {
        const char *method;
        // With LayoutNotSet the worker picks the layout from the method: GET and HEAD put
        // variables in the address, the other methods here in a form body. The comparison is
        // case-sensitive, so "get" is sent as a form.
        HttpVarLayout layout;
        const char *path;      // address path before execute
        bool variables;
        HttpVarLayout chosen;
        const char *sentPath;  // path the server saw
        const char *body;
        const char *type;      // Content-Type or "" for none
    };
    const Case cases[] = {
        {"HEAD", LayoutNotSet, "/echo", true, LayoutInUrl, "/echo?a=1&b=x%20y", "", ""},
        {"POST", LayoutNotSet, "/echo", true, LayoutUrlEncoded, "/echo", "a=1&b=x%20y", "application/x-www-form-urlencoded"},
        {"PUT", LayoutNotSet, "/echo", true, LayoutUrlEncoded, "/echo", "a=1&b=x%20y", "application/x-www-form-urlencoded"},
        {"get", LayoutNotSet, "/echo", true, LayoutUrlEncoded, "/echo", "a=1&b=x%20y", "application/x-www-form-urlencoded"},
        {"PATCH", LayoutNotSet, "/echo", true, LayoutUrlEncoded, "/echo", "a=1&b=x%20y", "application/x-www-form-urlencoded"},
        // Qt itself labels every POST body as a form.
        {"POST", LayoutInUrl, "/echo", true, LayoutInUrl, "/echo?a=1&b=x%20y", "", "application/x-www-form-urlencoded"},
        {"GET", LayoutNotSet, "/echo?q=1", true, LayoutInUrl, "/echo?q=1?a=1&b=x%20y", "", ""},
        {"GET", LayoutInUrl, "/echo", false, LayoutInUrl, "/echo", "", ""},
        {"DELETE", LayoutNotSet, "/echo", false, LayoutUrlEncoded, "/echo", "", "application/x-www-form-urlencoded"},
    };
    // One worker serves all rows, so each row also depends on execute dropping the previous
    // result. The params are built anew per row because execute modifies them.
    HttpRequestWorker worker(nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        HttpRequestParams params(server.url(QString::fromLatin1(c.path)), QString::fromLatin1(c.method));
        params.layout = c.layout;
        if (c.variables) {
            params.addVariable(QStringLiteral("b"), QStringLiteral("x y"));
            params.addVariable(QStringLiteral("a"), QStringLiteral("1"));
        }
        run(worker, params);
        EXPECT_EQ(worker.errorCode, 0) << worker.errorText.toStdString();
        EXPECT_EQ(params.layout, c.chosen);
        // The server's own record is used instead of the echo, since a HEAD reply has no body to
        // parse. run() has already waited for completion, so the last entry belongs to this row.
        const QJsonObject seen = server.requests().last();
        EXPECT_EQ(seen.value(QStringLiteral("method")).toString(), QString::fromLatin1(c.method));
        EXPECT_EQ(seen.value(QStringLiteral("path")).toString(), QString::fromLatin1(c.sentPath));
        // The length is that of the encoded text: "a=1&b=x%20y" counts 11 bytes, with the space
        // taking three.
        EXPECT_EQ(seen.value(QStringLiteral("length")).toInt(), int(qstrlen(c.body)));
        EXPECT_EQ(seen.value(QStringLiteral("type")).toString(), QString::fromLatin1(c.type));
        if (QByteArray(c.method) != "HEAD") {
            EXPECT_EQ(echoedBody(QJsonDocument::fromJson(worker.response).object()), QByteArray(c.body));
        }
    }
}

TEST(HttpRequestWorker, MultipartBodyWithFilesSkipsUnusableParts)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    QTemporaryDir dir;
    QFile file(dir.path() + QStringLiteral("/fw.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The explicit length 4 is needed because the data starts with a NUL, which would otherwise
    // end the string at once. The trailing CRLF shows that file bytes resembling a line end pass
    // through unchanged.
    file.write(QByteArray("\x00\x01\r\n", 4));
    file.close();

    HttpRequestWorker worker(nullptr);
    HttpRequestParams params(server.url(QStringLiteral("/echo")), QStringLiteral("POST"));
    params.layout = LayoutUrlEncoded; // a file part overrides it
    params.addVariable(QStringLiteral("name"), QStringLiteral("ä"));
    // Only the first part is usable: the others have a missing file, an empty field name and a
    // directory as path. They are left out of the body without failing the request.
    params.files << HttpRequestFilePart{QStringLiteral("upload"), file.fileName(), QString(), QStringLiteral("application/octet-stream")}
                 << HttpRequestFilePart{QStringLiteral("gone"), dir.path() + QStringLiteral("/missing"), QString(), QString()}
                 << HttpRequestFilePart{QString(), file.fileName(), QString(), QString()}
                 << HttpRequestFilePart{QStringLiteral("folder"), dir.path(), QString(), QString()};
    const QJsonObject echo = run(worker, params);
    ASSERT_EQ(worker.errorCode, 0);
    EXPECT_EQ(params.layout, LayoutMultipart);
    // An empty requestFileName is filled from the last component of the path and written back into
    // the params.
    EXPECT_EQ(params.files[0].requestFileName, QStringLiteral("fw.bin"));

    const QString type = echo.value(QStringLiteral("headers")).toObject().value(QStringLiteral("Content-Type")).toString();
    const QString prefix = QStringLiteral("multipart/form-data; boundary=");
    ASSERT_TRUE(type.startsWith(prefix)) << type.toStdString();
    // The boundary ends in digits that the test does not know beforehand, so it is read from the
    // header and reused to build the expected body.
    const QByteArray boundary = type.mid(prefix.size()).toLatin1();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^__-{23}\\d+$")).match(QString::fromLatin1(boundary)).hasMatch());

    // Variables come before files. Each part closes with its own CRLF, so the file's final CRLF is
    // followed by a second one, and the closing delimiter has no line end after it.
    const QByteArray expected = "--" + boundary + "\r\n"
        "Content-Disposition: form-data; name=\"name\"\r\n"
        "Content-Type: text/plain\r\n\r\n"
        "\xC3\xA4\r\n"
        "--" + boundary + "\r\n"
        "Content-Disposition: form-data; name=\"upload\"; filename=\"fw.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n"
        "Content-Transfer-Encoding: binary\r\n\r\n"
        + QByteArray("\x00\x01\r\n", 4) + "\r\n"
        "--" + boundary + "--";
    EXPECT_EQ(echoedBody(echo), expected);
}

TEST(HttpRequestWorker, HeaderAttributeEncoding)
{
    // A plain value, or one needing only a backslash before a quote, gives the quoted form alone.
    // Otherwise the quoted form loses the unsuitable characters and a percent-encoded UTF-8 form
    // follows: a tab between a and b gives "ab" and then a%09b. The empty value also gets both
    // forms, and the dot is escaped only in the second.
    const struct {
        QString value;
        QString encoded;
    } cases[] = {
        {QStringLiteral("fw.bin"), QStringLiteral("filename=\"fw.bin\"")},
        {QString(), QStringLiteral("filename=\"\"; filename*=utf-8''")},
        {QStringLiteral("a\"b"), QStringLiteral("filename=\"a\\\"b\"")},
        {QStringLiteral("a\tb"), QStringLiteral("filename=\"ab\"; filename*=utf-8''a%09b")},
        {QStringLiteral("a/b"), QStringLiteral("filename=\"ab\"; filename*=utf-8''a%2Fb")},
        {QStringLiteral("ä.x"), QStringLiteral("filename=\".x\"; filename*=utf-8''%C3%A4%2Ex")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(encodeHeaderAttribute(QStringLiteral("filename"), c.value), c.encoded) << c.value.toStdString();
}

TEST(HttpRequestWorker, ErrorsKeepNoBody)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    HttpRequestWorker worker(nullptr);
    HttpRequestParams params(server.url(QStringLiteral("/missing/x")), QStringLiteral("GET"));
    run(worker, params);
    // errorCode carries the QNetworkReply error value, not the HTTP status.
    EXPECT_EQ(worker.errorCode, int(QNetworkReply::ContentNotFoundError));
    EXPECT_FALSE(worker.errorText.isEmpty());
    EXPECT_TRUE(worker.response.isEmpty());

    // A second request on the same worker starts from empty results.
    HttpRequestParams again(server.url(QStringLiteral("/echo")), QStringLiteral("GET"));
    // The order matters: success after failure shows that the old error code and text are cleared.
    run(worker, again);
    EXPECT_EQ(worker.errorCode, 0);
    EXPECT_TRUE(worker.errorText.isEmpty());
    EXPECT_FALSE(worker.response.isEmpty());
}

// Answers are held in memory whole: one above the worker's bound fails
// through the ordinary error path, as soon as the bound is passed, whether
// its length is announced or not.
TEST(HttpRequestWorker, AnswersAreBounded)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    // 64 * 1024 is 65536, the number spelled out in the expected error text below, so both must
    // change together.
    const qint64 bound = 64 * 1024;
    const struct {
        const char *name;
        qint64 size; // -1: an endless chunked answer
        bool ok;
    } cases[] = {
        {"at the bound", bound, true},
        {"one byte above", bound + 1, false},
        {"endless, no length", -1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The requested address is the same for every row; the name of the file put on the server
        // selects an endless or a sized answer.
        if (c.size < 0)
            server.putFile(QStringLiteral("answer.endless"), "");
        else
            server.putFile(QStringLiteral("answer.json"), QByteArray(int(c.size), 'x'));
        HttpRequestWorker worker(nullptr);
        // The bound has to be in place before run() starts the request.
        worker.setMaxResponseBytes(bound);
        HttpRequestParams params(server.url(QStringLiteral("/api/system/upgrade")), QStringLiteral("GET"));
        run(worker, params);
        if (c.ok) {
            EXPECT_EQ(worker.errorCode, 0);
            // The bound is inclusive: 65536 bytes are accepted whole, 65537 are refused.
            EXPECT_EQ(worker.response.size(), c.size);
        } else {
            // Only failure is required here, not a particular code; the text identifies the cause.
            // The endless answer never finishes by itself, so the worker must end the request or
            // run() times out.
            EXPECT_NE(worker.errorCode, 0);
            EXPECT_TRUE(worker.errorText.contains(QStringLiteral("larger than 65536 bytes"))) << worker.errorText.toStdString();
            // Bytes received before the bound was passed are discarded, so no truncated answer is
            // left to be taken for a full one.
            EXPECT_TRUE(worker.response.isEmpty());
        }
    }
}
