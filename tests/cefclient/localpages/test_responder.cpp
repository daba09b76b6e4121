// The local pages' loopback responder with the client's own source: what it
// serves from the local root, what it refuses, what it passes on to the
// network, and how it copes with requests no browser sends.
#include "cefclient/clientapp.h"
#include "cefclient/clienthandler.h"
#include "cefclient/hostaccess.h"
#include "engine/commandline.h"
#include "engine/localresponder.h"
#include "engine/localserving.h"
#include "network.h"
#include "../../support/residentmemory.h"
#include "rawhttp.h"
#include "scriptedhost.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <dirent.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kSecret = "the secret outside the root";

std::string binaryBytes()
{
    std::string b;
    for (int i = 0; i < 70000; ++i)
        b.push_back(char((i * 7) ^ (i >> 8)));
    return b;
}

// A client that sends bytes and then reads nothing: little of what comes
// back fits in its socket. -1 when it cannot connect.
int clientNotReading(int port, const std::string &bytes)
{
    const int fd = rawhttp::connectTo(port);
    if (fd < 0)
        return -1;
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    rawhttp::sendAll(fd, bytes);
    return fd;
}

class ResponderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + QStringLiteral("/template");
        QDir().mkpath(root + QStringLiteral("/skin/img"));
        QDir().mkpath(root + QStringLiteral("/skin/folder"));
        write(QStringLiteral("skin/index.html"), "<html>caf\xc3\xa9</html>");
        write(QStringLiteral("skin/data.json"), "{\"v\":42}");
        write(QStringLiteral("skin/style.css"), "body{}");
        write(QStringLiteral("skin/img/bin.png"), binaryBytes());
        write(QStringLiteral("skin/my file.html"), "spaced");
        write(QStringLiteral("skin/empty.html"), "");
        QFile secret(dir.path() + QStringLiteral("/secret.txt"));
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
        secret.write(kSecret.c_str());
        secret.close();
        QDir().mkpath(dir.path() + QStringLiteral("/outside"));
        QFile::copy(secret.fileName(), dir.path() + QStringLiteral("/outside/secret.txt"));
        ASSERT_TRUE(QFile::link(secret.fileName(), root + QStringLiteral("/skin/link.txt")));
        ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/outside"), root + QStringLiteral("/skin/linkdir")));
        ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("/skin/fifo.html")).constData(), 0600), 0);

        hostaccess::setLocalRootSource([r = root] { return r; });
        limits.upstreamHost = QStringLiteral("127.0.0.1");
        limits.upstreamPort = network.port;
        limits.requestTimeoutMs = 1500;
        limits.headTimeoutMs = 1500;
        limits.idleTimeoutMs = 1000;
        limits.ioTimeoutMs = 2000;
    }
    void TearDown() override
    {
        responder.reset();
        hostaccess::setLocalRootSource(nullptr);
    }
    // skin/big.bin, 8 MiB of zeros.
    void writeBig()
    {
        QFile big(root + QStringLiteral("/skin/big.bin"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(8 << 20));
    }
    void write(const QString &rel, const std::string &bytes)
    {
        QFile f(root + QLatin1Char('/') + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), qint64(bytes.size()));
    }
    void start()
    {
        responder = std::make_unique<engine::LocalResponder>(
            ClientApp::localPrefix(),
            [this](const engine::Request &r) {
                ++sourceCalls;
                return ClientHandler::GetResourceHandler(nullptr, r);
            },
            limits);
        ASSERT_TRUE(responder->start());
        port = responder->port();
    }
    static std::string local(const std::string &rest) { return ClientApp::localPrefix().toStdString() + rest; }
    rawhttp::Reply get(const std::string &target, const std::string &method = "GET", const std::string &extra = {})
    {
        return rawhttp::exchange(port, rawhttp::request(method, target, extra));
    }

    QTemporaryDir dir;
    QString root;
    Network network;
    engine::ResponderLimits limits;
    std::unique_ptr<engine::LocalResponder> responder;
    // Resident memory once n clients on threads of their own have fetched a
    // file: their threads' stacks and allocator arenas stay with the process
    // and are no part of what the responder keeps.
    qint64 residentAfterClients(int n)
    {
        std::vector<std::thread> clients;
        for (int c = 0; c < n; ++c)
            clients.emplace_back([this] { EXPECT_EQ(get(local("skin/index.html")).status, 200); });
        for (std::thread &t : clients)
            t.join();
        return residentKb();
    }

    // Resident memory comes back within a fifth of before, in a few seconds.
    static void expectMemoryBack(qint64 before)
    {
        qint64 after = residentKb();
        for (int i = 0; i < 100 && after >= before + before / 5; ++i) {
            std::this_thread::sleep_for(100ms);
            after = residentKb();
        }
        EXPECT_LT(after, before + before / 5) << before << " kB before, " << after << " kB after";
    }

    std::atomic<int> sourceCalls{0};
    int port = 0;
};

TEST_F(ResponderTest, FilesGoOutByteForByteWithTheTypeOfTheirName)
{
    start();
    struct Case
    {
        std::string rest, type, body;
    } cases[] = {
        {"skin/index.html", "text/html", "<html>caf\xc3\xa9</html>"},
        {"skin/data.json?x=.css", "application/json", "{\"v\":42}"},
        {"skin/style.css", "text/css", "body{}"},
        {"skin/img/bin.png?v=2", "image/png", binaryBytes()},
        {"skin/my%20file.html", "text/html", "spaced"},
    };
    for (const Case &c : cases) {
        const rawhttp::Reply r = get(local(c.rest));
        EXPECT_EQ(r.status, 200) << c.rest;
        EXPECT_EQ(r.header("Content-Type"), c.type) << c.rest;
        EXPECT_EQ(r.body, c.body) << c.rest;
    }
    EXPECT_TRUE(network.seen().empty());
}

TEST_F(ResponderTest, HeadGetsTheHeadersOnly)
{
    start();
    const rawhttp::Reply r = get(local("skin/img/bin.png"), "HEAD");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(binaryBytes().size()));
    EXPECT_EQ(r.header("Content-Type"), "image/png");
    EXPECT_TRUE(r.body.empty());
}

TEST_F(ResponderTest, NothingOutsideTheRootIsRead)
{
    start();
    // Links, special files and whatever "..", encoded or not, would reach are
    // never read; names that stay below the root but hold nothing go to the
    // network like any other missing file.
    for (const char *rest : {"..%2fsecret.txt", "%2e%2e/secret.txt", "skin/..%2f..%2fsecret.txt", "skin/%2e%2e%2f%2e%2e%2fsecret.txt",
                             "skin/..%5c..%5csecret.txt", "skin/link.txt", "skin/linkdir/secret.txt", "skin/fifo.html",
                             "skin/..%2f..%2foutside%2fsecret.txt", "%2fetc%2fpasswd", "/etc/passwd"}) {
        // In absolute form and in origin form, as the engine sends it.
        for (const std::string &target : {local(rest), "/local/" + std::string(rest)}) {
            const rawhttp::Reply r = get(target);
            EXPECT_EQ(r.body.find(kSecret), std::string::npos) << target;
            EXPECT_EQ(r.body.find("root:"), std::string::npos) << target;
        }
    }
    for (const char *target : {"/local/../secret.txt", "/local/skin/../../secret.txt", "/local/./../secret.txt"}) {
        const rawhttp::Reply r = get(target);
        EXPECT_EQ(r.body.find(kSecret), std::string::npos) << target;
    }
}

// Requests the engine sends for the prefix's host, in origin form with its
// Host header (or in absolute form): paths under the prefix come from the
// root, every other path of the host from the host itself.
TEST_F(ResponderTest, EveryPathOfTheHostIsServedOrPassedOn)
{
    start();
    struct Case
    {
        std::string target, host;
        int status;
        std::string body;
        bool local;
    } cases[] = {
        {"/local/skin/index.html", "ui.oxa.example.com", 200, "<html>caf\xc3\xa9</html>", true},
        {"/local/skin/data.json?x=1", "UI.OXA.example.COM:80", 200, "{\"v\":42}", true},
        {"HTTP://UI.OXA.EXAMPLE.COM/local/skin/style.css", "ui.oxa.example.com", 200, "body{}", true},
        {"/local/skin/missing.html", "ui.oxa.example.com", 200, "network GET /local/skin/missing.html body=", true},
        {"/other/page.html?q=1", "ui.oxa.example.com", 200, "network GET /other/page.html body=", false},
        {"/", "ui.oxa.example.com", 200, "network GET / body=", false},
        {"/local", "ui.oxa.example.com", 200, "network GET /local body=", false},
        {"/localx/skin/index.html", "ui.oxa.example.com", 200, "network GET /localx/skin/index.html body=", false},
        {"/LOCAL/skin/index.html", "ui.oxa.example.com", 200, "network GET /LOCAL/skin/index.html body=", false},
        {"http://ui.oxa.example.com?a=b", "ui.oxa.example.com", 200, "network GET / body=", false},
    };
    for (const Case &c : cases) {
        const int calls = sourceCalls;
        const rawhttp::Reply r = rawhttp::exchange(
            port, "GET " + c.target + " HTTP/1.1\r\nHost: " + c.host + "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
        EXPECT_EQ(sourceCalls > calls, c.local) << c.target;
    }
    const auto seen = network.seen();
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[1].target, "/other/page.html?q=1");
    EXPECT_EQ(seen[1].get_header_value("Host"), "ui.oxa.example.com");
    EXPECT_EQ(seen[6].target, "/?a=b");

    const rawhttp::Reply posted =
        rawhttp::exchange(port, rawhttp::request("POST", "/api/login", "Content-Length: 7\r\n") + "name=me");
    EXPECT_EQ(posted.body, "network POST /api/login body=name=me");
}

// The responder is no proxy: requests for any other host (or port, or
// scheme) get nothing, and neither the source nor the host is asked.
TEST_F(ResponderTest, RequestsForAnyOtherHostAreRefused)
{
    start();
    struct Case
    {
        std::string target, hostHeader;
        int status;
    } cases[] = {
        {"/local/skin/index.html", "Host: evil.test\r\n", 421},
        {"/local/skin/index.html", "Host: ui.oxa.example.com:8080\r\n", 421},
        {"/local/skin/index.html", "Host: ui.oxa.example.com.evil.test\r\n", 421},
        {"/local/skin/index.html", "Host: 127.0.0.1\r\n", 421},
        {"/local/skin/index.html", "", 400},
        {"http://evil.test/local/skin/index.html", "Host: ui.oxa.example.com\r\n", 421},
        {"http://evil.test/local/skin/index.html", "Host: evil.test\r\n", 421},
        {"http://ui.oxa.example.com@evil.test/x", "Host: ui.oxa.example.com\r\n", 421},
        {"http://ui.oxa.example.com:81/x", "Host: ui.oxa.example.com\r\n", 421},
        {"https://ui.oxa.example.com/local/skin/index.html", "Host: ui.oxa.example.com\r\n", 400},
        {"ui.oxa.example.com:80", "Host: ui.oxa.example.com\r\n", 400},
        {"local/skin/index.html", "Host: ui.oxa.example.com\r\n", 400},
    };
    for (const Case &c : cases) {
        const rawhttp::Reply r =
            rawhttp::exchange(port, "GET " + c.target + " HTTP/1.1\r\n" + c.hostHeader + "Connection: close\r\n\r\n");
        EXPECT_EQ(r.status, c.status) << c.target << " " << c.hostHeader;
        EXPECT_TRUE(r.body.empty()) << c.target;
    }
    EXPECT_EQ(rawhttp::exchange(port, "CONNECT evil.test:443 HTTP/1.1\r\nHost: evil.test:443\r\n\r\n").status, 421);
    EXPECT_EQ(sourceCalls, 0);
    EXPECT_TRUE(network.seen().empty());
    // A refused request with a body does not leave the body to be read as the next request.
    const int fd = rawhttp::connectTo(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(rawhttp::sendAll(fd, "POST /x HTTP/1.1\r\nHost: evil.test\r\nContent-Length: 50\r\n\r\n"
                                     "GET /other HTTP/1.1\r\nHost: ui.oxa.example.com\r\n\r\n"));
    const rawhttp::Reply r = rawhttp::readReply(fd, 3000);
    ::close(fd);
    EXPECT_EQ(r.status, 421);
    EXPECT_TRUE(network.seen().empty());
}

TEST_F(ResponderTest, WhatTheRootDoesNotHoldComesFromTheNetworkAsItIs)
{
    start();
    for (const char *rest : {"skin/missing.html?a=1", "skin/empty.html", "skin/folder"}) {
        const rawhttp::Reply r = get(local(rest), "GET", "Cookie: session=abc\r\n");
        const std::string path = "/local/" + std::string(rest);
        EXPECT_EQ(r.status, 200) << rest;
        EXPECT_EQ(r.body, "network GET " + path.substr(0, path.find('?')) + " body=") << rest;
        EXPECT_EQ(r.header("Set-Cookie"), "net=1; Path=/") << rest;
    }
    const auto seen = network.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].target, "/local/skin/missing.html?a=1");
    EXPECT_EQ(seen[0].get_header_value("Host"), "ui.oxa.example.com");
    EXPECT_EQ(seen[0].get_header_value("Cookie"), "session=abc");

    // Status and redirects as the host gives them; the engine follows them itself.
    EXPECT_EQ(get(local("gone.html")).status, 404);
    const rawhttp::Reply moved = get(local("moved.html"));
    EXPECT_EQ(moved.status, 302);
    EXPECT_EQ(moved.header("Location"), "http://ui.oxa.example.com/local/a.html");

    const rawhttp::Reply withBody =
        rawhttp::exchange(port, rawhttp::request("POST", local("skin/form"), "Content-Length: 7\r\n") + "name=me");
    EXPECT_EQ(withBody.body, "network POST /local/skin/form body=name=me");
}

// Local files answer GET and HEAD, under their own name only: other methods
// are not allowed, a file named as a folder is not found, and neither goes
// to the network.
TEST_F(ResponderTest, LocalFilesAnswerGetAndHeadUnderTheirOwnNameOnly)
{
    start();
    for (const char *method : {"PUT", "DELETE", "OPTIONS", "TRACE", "PATCH", "POST", "head", "get"}) {
        const rawhttp::Reply r = rawhttp::exchange(
            port, rawhttp::request(method, local("skin/index.html"), "Content-Length: 2\r\n") + "ab");
        EXPECT_EQ(r.status, 405) << method;
        EXPECT_EQ(r.header("Allow"), "GET, HEAD") << method;
        EXPECT_TRUE(r.body.empty()) << method;
    }
    for (const char *rest : {"skin/index.html/", "skin/index.html/.", "skin/index.html/%2e", "skin/index.html/./",
                             "skin/index.html/?a=1", "skin/img/bin.png/"}) {
        const rawhttp::Reply r = get(local(rest));
        EXPECT_EQ(r.status, 404) << rest;
        EXPECT_TRUE(r.body.empty()) << rest;
    }
    EXPECT_TRUE(network.seen().empty());
}

// Without the rights to read files and search folders, as a user who is
// not root has it: the responder's threads are made after this, and take
// the rights of the thread that made them.
class ReadRightsDropped
{
public:
    ReadRightsDropped()
    {
        m_head.version = _LINUX_CAPABILITY_VERSION_3;
        if (::syscall(SYS_capget, &m_head, m_saved) != 0)
            return;
        __user_cap_data_struct dropped[2] = {m_saved[0], m_saved[1]};
        dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_dropped = ::syscall(SYS_capset, &m_head, dropped) == 0;
    }
    ~ReadRightsDropped()
    {
        if (m_dropped)
            ::syscall(SYS_capset, &m_head, m_saved);
    }

private:
    __user_cap_header_struct m_head{};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

// A local file that is there but cannot be opened is the client's own
// failure, never a reason to ask the network, whose answer would take the
// local page's place.
TEST_F(ResponderTest, LocalFilesThatCannotBeOpenedAreNeverAskedOfTheNetwork)
{
    write(QStringLiteral("skin/locked.html"), "locked");
    QDir().mkpath(root + QStringLiteral("/skin/closed"));
    write(QStringLiteral("skin/closed/inside.html"), "inside");
    ASSERT_TRUE(QFile::setPermissions(root + QStringLiteral("/skin/locked.html"), QFileDevice::Permissions()));
    ASSERT_TRUE(QFile::setPermissions(root + QStringLiteral("/skin/closed"), QFileDevice::Permissions()));
    {
        ReadRightsDropped dropped;
        start();
        for (const char *rest : {"skin/locked.html", "skin/closed/inside.html"}) {
            const rawhttp::Reply r = get(local(rest));
            EXPECT_EQ(r.status, 500) << rest;
            EXPECT_TRUE(r.body.empty()) << rest;
        }
        responder.reset();
    }
    QFile::setPermissions(root + QStringLiteral("/skin/closed"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                     | QFileDevice::ExeOwner);

    // Out of descriptors: the file cannot be opened now, but may be soon.
    start();
    const int fd = rawhttp::connectTo(port);
    ASSERT_GE(fd, 0);
    const std::string request = "GET " + local("skin/index.html") + " HTTP/1.1\r\nHost: ui.oxa.example.com\r\n\r\n";
    ASSERT_TRUE(rawhttp::sendAll(fd, request));
    ASSERT_EQ(rawhttp::readFramed(fd, 5000).status, 200);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int d; (d = ::dup(fd)) >= 0;)
        taken.push_back(d);
    rawhttp::Reply r;
    if (rawhttp::sendAll(fd, request))
        r = rawhttp::readFramed(fd, 5000);
    for (int d : taken)
        ::close(d);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ::close(fd);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.header("Retry-After"), "1");
    EXPECT_TRUE(network.seen().empty());
}

TEST_F(ResponderTest, AnUnreachableHostIsABadGateway)
{
    limits.upstreamPort = 1;
    start();
    EXPECT_EQ(get(local("skin/missing.html")).status, 502);
}

TEST_F(ResponderTest, MalformedAndOversizedRequestsAreAnsweredAndTheNextOneServed)
{
    start();
    EXPECT_EQ(rawhttp::exchange(port, "HELLO\r\n\r\n").status, 400);
    EXPECT_EQ(rawhttp::exchange(port, "GET\r\n\r\n").status, 400);
    EXPECT_EQ(rawhttp::exchange(port, "GET  /local/skin/index.html HTTP/1.1\r\nHost: ui.oxa.example.com\r\n\r\n").status, 400);
    for (const char *version : {"HTTP/2.0", "HTTP/1.9", "HTTP/1.2"})
        EXPECT_EQ(rawhttp::exchange(port, std::string("GET /local/skin/index.html ") + version + "\r\nHost: ui.oxa.example.com\r\n\r\n").status, 505) << version;
    EXPECT_EQ(rawhttp::exchange(port, rawhttp::request("GET", local("skin/index.html"), "X-Long: " + std::string(3 << 20, 'b') + "\r\n")).status, 431);
    EXPECT_EQ(rawhttp::exchange(port, rawhttp::request("POST", local("skin/x"), "Content-Length: 99999999999\r\n")).status, 413);
    EXPECT_EQ(get(local("skin/index.html")).status, 200);
}

// Browsers send cookie jars and addresses far longer than a line of 8 KiB:
// any head within the limit is served, whatever its lines' lengths.
TEST_F(ResponderTest, HeadsOfAnyLineLengthWithinTheLimitAreServed)
{
    start();
    std::string manyFields;
    for (int i = 0; i < 10000; ++i)
        manyFields += "X-F" + std::to_string(i) + ": v\r\n";
    struct Case
    {
        const char *what;
        std::string target, extra;
    } cases[] = {
        {"10 KB cookie", local("skin/index.html"), "Cookie: " + std::string(10 * 1024, 'c') + "\r\n"},
        {"1.5 MB cookie", local("skin/index.html"), "Cookie: " + std::string(1536 * 1024, 'c') + "\r\n"},
        {"10 KB address", local("skin/index.html?") + std::string(10 * 1024, 'q'), ""},
        {"1 MB address", "/local/skin/index.html?" + std::string(1 << 20, 'q'), ""},
        {"10,000 fields", local("skin/index.html"), manyFields},
    };
    for (const Case &c : cases) {
        const rawhttp::Reply r = get(c.target, "GET", c.extra);
        EXPECT_EQ(r.status, 200) << c.what;
        EXPECT_EQ(r.body, "<html>caf\xc3\xa9</html>") << c.what;
    }
    // More fields than any client sends are refused at once, however short.
    std::string tiny;
    while (tiny.size() < 1900 * 1024)
        tiny += "a:b\r\n";
    const Clock::time_point began = Clock::now();
    EXPECT_EQ(get("/api/state", "GET", tiny).status, 431);
    EXPECT_LT(Clock::now() - began, 5s);
    // And the host's answers with long lines come through as they are.
    const rawhttp::Reply big = get("/api/bigheader");
    EXPECT_EQ(big.status, 200);
    EXPECT_EQ(big.header("X-Big"), std::string(20000, 'z'));
    EXPECT_EQ(big.body, "big");
}

// Where the HTTP rules leave no choice: one Host field, empty lines before a
// request ignored, and a Range that is not a byte range the whole file.
TEST_F(ResponderTest, RequestsAreReadAsTheHttpRulesSay)
{
    start();
    const std::string size = std::to_string(binaryBytes().size());
    const std::string line = "GET " + local("skin/img/bin.png") + " HTTP/1.1\r\n";
    const std::string host = "Host: ui.oxa.example.com\r\n";
    struct Case
    {
        const char *what;
        std::string request;
        int status;
        std::string contentRange;
    } cases[] = {
        {"two Host fields", line + host + host, 400, ""},
        {"two Host fields, one elsewhere", line + host + "Host: evil.test\r\n", 400, ""},
        {"an empty line first", "\r\n" + line + host, 200, ""},
        {"two empty lines first", "\r\n\r\n" + line + host, 200, ""},
        {"another unit", line + host + "Range: items=0-5\r\n", 200, ""},
        {"no range at all", line + host + "Range: bytes=abc\r\n", 200, ""},
        {"a range backwards", line + host + "Range: bytes=5-1\r\n", 200, ""},
        {"a unit without its =", line + host + "Range: bytes 0-5\r\n", 200, ""},
        // Range units are compared without regard to case.
        {"the unit in capitals", line + host + "Range: BYTES=10-19\r\n", 206, "bytes 10-19/" + size},
        {"a byte range", line + host + "Range: bytes=10-19\r\n", 206, "bytes 10-19/" + size},
        {"past the end", line + host + "Range: bytes=99999999-\r\n", 416, "bytes */" + size},
    };
    for (const Case &c : cases) {
        const rawhttp::Reply r = rawhttp::exchange(port, c.request + "Connection: close\r\n\r\n");
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.header("Content-Range"), c.contentRange) << c.what;
        const std::string body = c.status == 200 ? binaryBytes() : c.status == 206 ? binaryBytes().substr(10, 10) : "";
        EXPECT_EQ(r.body, body) << c.what;
    }
}

// Framing that two readers could read two ways is refused, and the bytes
// after it are never taken for a request of their own.
TEST_F(ResponderTest, AmbiguousFramingIsRefused)
{
    start();
    const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: ui.oxa.example.com\r\n\r\n";
    const char *const fields[] = {
        "Content-Length: 0x40\r\n",
        "Content-Length: +5\r\n",
        "Content-Length: 5\r\nContent-Length: 0\r\n",
        "Content-Length: 0\r\nContent-Length: 0\r\n",
        "Transfer-Encoding : chunked\r\n",
        "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n",
        "X-A: 1\r\n folded: 1\r\n",
        "X-A: 1\nContent-Length: 5\r\n",
        "X-A\r\n",
    };
    for (const char *field : fields) {
        for (const std::string &target : {local("skin/index.html"), std::string("/api/state")}) {
            const int fd = rawhttp::connectTo(port);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(rawhttp::sendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: ui.oxa.example.com\r\n" + field
                                                 + "\r\n" + smuggled));
            const rawhttp::Reply r = rawhttp::readReply(fd, 3000);
            ::close(fd);
            EXPECT_EQ(r.status, 400) << field << target;
            EXPECT_TRUE(r.closedByServer) << field << target;
            EXPECT_EQ(r.body.find("HTTP/1.1"), std::string::npos) << field << target;
        }
    }
    EXPECT_EQ(sourceCalls, 0);
    EXPECT_TRUE(network.seen().empty());
}

// Heads past their limit are refused while they come, and the memory they
// took is given back.
TEST_F(ResponderTest, OversizedHeadsAreRefusedAndTheirMemoryGivenBack)
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "resident memory tells nothing under the address sanitizer";
    // Refused for their size alone, however slowly a loaded machine reads them.
    limits.headTimeoutMs = 120000;
    start();
    std::string block;
    while (block.size() < 64 * 1024)
        block += "X-Fill: " + std::string(1000, 'h') + "\r\n";
    const qint64 before = residentAfterClients(32);
    ASSERT_GT(before, 0);
    std::atomic<int> refused{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 32; ++c)
        clients.emplace_back([&] {
            const int fd = rawhttp::connectTo(port);
            bool open = rawhttp::sendAll(fd, "GET " + local("skin/index.html") + " HTTP/1.1\r\nHost: ui.oxa.example.com\r\n");
            for (size_t sent = 0; open && sent < 17 * 1024 * 1024; sent += block.size())
                open = rawhttp::sendAll(fd, block);
            // Told so, or cut off while still sending.
            const rawhttp::Reply r = rawhttp::readReply(fd, 60000);
            if (r.status == 431 || (r.status == 0 && r.closedByServer))
                ++refused;
            ::close(fd);
        });
    for (std::thread &t : clients)
        t.join();
    EXPECT_EQ(refused, 32);
    EXPECT_EQ(sourceCalls, 32);
    EXPECT_EQ(get(local("skin/index.html")).status, 200);
    expectMemoryBack(before);
}

// Heads just within the limit are served, and their memory is given back
// as well.
TEST_F(ResponderTest, LargeHeadsAreServedAndTheirMemoryGivenBack)
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "resident memory tells nothing under the address sanitizer";
    limits.headTimeoutMs = 120000;
    start();
    // One head for every client: what the clients hold is not measured.
    std::string fill = "Cookie: " + std::string(1 << 20, 'c') + "\r\n";
    while (fill.size() < 1900 * 1024)
        fill += "X-Fill: " + std::string(1000, 'h') + "\r\n";
    const std::string request = rawhttp::request("GET", local("skin/index.html"), fill);
    const qint64 before = residentAfterClients(32);
    ASSERT_GT(before, 0);
    std::atomic<int> served{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 32; ++c)
        clients.emplace_back([&] {
            if (rawhttp::exchange(port, request).status == 200)
                ++served;
        });
    for (std::thread &t : clients)
        t.join();
    EXPECT_EQ(served, 32);
    expectMemoryBack(before);
}

// A client that does not read its answer holds the socket and the file
// while the answer waits, but not its head: large heads waiting this way
// would escape the bound on the heads still coming.
TEST_F(ResponderTest, AnswersThatWaitForTheirClientsKeepNoneOfTheirHead)
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "resident memory tells nothing under the address sanitizer";
    limits.headTimeoutMs = 120000;
    limits.ioTimeoutMs = 120000;
    start();
    QFile big(root + QStringLiteral("/skin/big.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(32 << 20));
    big.close();
    const std::string request =
        rawhttp::request("GET", local("skin/big.bin"), "Cookie: " + std::string(1900 * 1024, 'c') + "\r\n");
    const qint64 before = residentAfterClients(32);
    ASSERT_GT(before, 0);
    std::vector<int> waiting;
    for (int i = 0; i < 64; ++i) {
        const int fd = clientNotReading(port, request);
        ASSERT_GE(fd, 0);
        waiting.push_back(fd);
    }
    // Each has its answer's start, and reads no more.
    for (int fd : waiting) {
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 30000), 1);
    }
    expectMemoryBack(before);
    for (int fd : waiting)
        ::close(fd);
}

TEST_F(ResponderTest, ASlowClientIsCutWhileOthersAreServed)
{
    start();
    const int slow = rawhttp::connectTo(port);
    ASSERT_GE(slow, 0);
    const std::string line = rawhttp::request("GET", local("skin/index.html"));
    const Clock::time_point began = Clock::now();
    bool cut = false;
    size_t i = 0;
    // One byte a second: the request never completes before its time is up.
    while (Clock::now() - began < 6s && i < line.size()) {
        if (!rawhttp::sendAll(slow, line.substr(i++, 1))) {
            cut = true;
            break;
        }
        const rawhttp::Reply other = get(local("skin/data.json"));
        EXPECT_EQ(other.body, "{\"v\":42}");
        pollfd p{slow, POLLIN, 0};
        if (::poll(&p, 1, 1000) > 0) {
            // Told that its time is up, or just cut off.
            const rawhttp::Reply r = rawhttp::readReply(slow, 1000);
            cut = r.closedByServer && (r.status == 0 || r.status == 408);
            break;
        }
    }
    EXPECT_TRUE(cut);
    EXPECT_LT(Clock::now() - began, 5s);
    ::close(slow);
}

// Requests passed on to the network and left waiting never take every
// thread: local files are still served, and passed-on requests past the cap
// are told to come again.
TEST_F(ResponderTest, WaitingPassedOnRequestsLeaveThreadsForLocalFiles)
{
    limits.maxThreads = 4;
    limits.maxPassedOn = 2;
    start();
    int waiting[4];
    for (int &fd : waiting) {
        fd = rawhttp::connectTo(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(rawhttp::sendAll(fd, rawhttp::request("GET", "/api/slow")));
    }
    std::this_thread::sleep_for(300ms);
    for (const char *file : {"skin/index.html", "skin/data.json", "skin/style.css"})
        EXPECT_EQ(rawhttp::exchange(port, rawhttp::request("GET", local(file)), 3000).status, 200) << file;
    const rawhttp::Reply refused = rawhttp::exchange(port, rawhttp::request("GET", "/api/slow"), 3000);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("Retry-After"), "1");
    for (int fd : waiting)
        ::close(fd);
}

// A host's answer reaches the page framed exactly as far as the host sent
// it whole: what the host sends past its end never does, and an answer the
// host breaks off never looks complete to the page.
TEST_F(ResponderTest, HostAnswersArePassedOnWholeOrVisiblyCut)
{
    using End = ScriptedHost::End;
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    ScriptedHost host({
        {"/ends", {ok + "\r\nhello ", "world", End::Close}},
        {"/reset", {ok + "\r\npartial ", "", End::Reset}},
        {"/stall", {ok + "\r\npartial ", "", End::Stall}},
        {"/longer", {ok + "Content-Length: 5\r\n\r\nhello", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nbad", End::Close}},
        {"/shorter", {ok + "Content-Length: 9\r\n\r\nhello", "", End::Close}},
        {"/lying", {ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nhelloworld\r\n0\r\n\r\n", "", End::Close}},
        {"/trailer", {ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-T: 1\r\n\r\n", "", End::Close}},
        {"/interim", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n", ok + "Content-Length: 2\r\n\r\nok", End::Close}},
        {"/empty", {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", "", End::Close}},
    });
    limits.upstreamPort = host.port;
    limits.upstreamStallMs = 500;
    limits.idleTimeoutMs = 10000;
    start();
    struct Case
    {
        std::string path;
        // What the page receives after the head: a chunked body on a
        // connection kept alive, cut short where the host broke off.
        std::string body;
        bool whole;
        rawhttp::Reply reply;
    } cases[] = {
        {"/ends", "6\r\nhello \r\n5\r\nworld\r\n0\r\n\r\n", true, {}},
        {"/reset", "8\r\npartial \r\n", false, {}},
        {"/stall", "8\r\npartial \r\n", false, {}},
        {"/longer", "hello", true, {}},
        {"/shorter", "hello", false, {}},
        {"/lying", "3\r\nhel\r\n", false, {}},
        {"/trailer", "5\r\nhello\r\n0\r\n\r\n", true, {}},
        {"/interim", "ok", true, {}},
        {"/empty", "", true, {}},
    };
    std::vector<std::thread> pages;
    for (Case &c : cases)
        pages.emplace_back([&c, this] {
            const int fd = rawhttp::connectTo(port);
            if (fd < 0 || !rawhttp::sendAll(fd, "GET " + c.path + " HTTP/1.1\r\nHost: ui.oxa.example.com\r\n\r\n"))
                return;
            c.reply = rawhttp::readReply(fd, 2000);
            ::close(fd);
        });
    for (std::thread &t : pages)
        t.join();
    for (const Case &c : cases) {
        EXPECT_EQ(c.reply.status, c.path == "/empty" ? 204 : 200) << c.path;
        EXPECT_EQ(c.reply.body, c.body) << c.path;
        // A whole answer leaves the connection to its next request; a cut
        // one ends it.
        EXPECT_EQ(c.reply.closedByServer, !c.whole) << c.path;
    }
}

// Every kind of page connection gets a host's answer as the host sent it:
// whole, and ended just where the host ended it, or visibly cut where the
// host broke off, whatever framing the host chose and whether or not the
// page's connection goes on after the answer. An answer in a transfer
// coding the responder does not pass on, or with a status line it cannot
// read, is a bad gateway.
TEST_F(ResponderTest, EveryPageConnectionGetsHostAnswersWholeOrVisiblyCut)
{
    using End = ScriptedHost::End;
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string json = "{\"a\":1}";
    const std::string gzip = std::string("\x1f\x8b", 2) + "gzip!";
    struct Framing
    {
        std::string path;
        ScriptedHost::Answer answer;
        int status;
        std::string body; // as the page reads it, chunks decoded
        bool whole;
    } framings[] = {
        {"/length", {ok + "Content-Length: 7\r\n\r\n{\"a\"", ":1}", End::Close}, 200, json, true},
        {"/chunked", {ok + "Transfer-Encoding: chunked\r\n\r\n4\r\n{\"a\"\r\n", "3\r\n:1}\r\n0\r\n\r\n", End::Close}, 200, json, true},
        {"/chunked-in-capitals", {ok + "Transfer-Encoding: CHUNKED\r\n\r\n7\r\n{\"a\":1}\r\n", "0\r\n\r\n", End::Close}, 200, json, true},
        {"/close-delimited", {ok + "\r\n{\"a\"", ":1}", End::Close}, 200, json, true},
        {"/length-reset", {ok + "Content-Length: 20\r\n\r\npartial ", "", End::Reset}, 200, "partial ", false},
        {"/chunked-reset", {ok + "Transfer-Encoding: chunked\r\n\r\n8\r\npartial \r\n", "", End::Reset}, 200, "partial ", false},
        {"/close-delimited-reset", {ok + "\r\npartial ", "", End::Reset}, 200, "partial ", false},
        {"/close-delimited-stall", {ok + "\r\npartial ", "", End::Stall}, 200, "partial ", false},
        {"/gzip-chunked", {ok + "Transfer-Encoding: gzip, chunked\r\n\r\n7\r\n" + gzip + "\r\n", "0\r\n\r\n", End::Close}, 502, "", true},
        {"/gzip", {ok + "Transfer-Encoding: gzip\r\n\r\n" + gzip, "", End::Close}, 502, "", true},
        {"/chunked-gzip", {ok + "Transfer-Encoding: chunked, gzip\r\n\r\n" + gzip, "", End::Close}, 502, "", true},
        {"/chunked-twice", {ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n7\r\n{\"a\":1}\r\n0\r\n\r\n", "", End::Close}, 502, "", true},
        {"/minor-version-x", {"HTTP/1.x 200 OK\r\nContent-Length: 7\r\n\r\n" + json, "", End::Close}, 502, "", true},
    };
    std::map<std::string, ScriptedHost::Answer> answers;
    for (const Framing &f : framings)
        answers[f.path] = f.answer;
    ScriptedHost host(answers);
    limits.upstreamPort = host.port;
    limits.upstreamStallMs = 500;
    limits.idleTimeoutMs = 10000;
    // The second request on a connection is the last it may serve.
    limits.maxRequestsPerConnection = 2;
    limits.maxPassedOn = 100;
    limits.maxThreads = 100;
    start();

    enum Page { KeptAlive, Close, Http10, LastAllowed };
    const char *const pageNames[] = {"kept alive", "Connection: close", "HTTP/1.0", "last allowed request"};
    const std::string localKept = "GET " + local("skin/data.json") + " HTTP/1.1\r\nHost: ui.oxa.example.com\r\n\r\n";
    struct Case
    {
        const Framing *framing;
        Page page;
        rawhttp::Reply reply;
        rawhttp::Reply before; // the last allowed request's forerunner
        rawhttp::Reply after;  // the kept-alive connection's next request
        bool ended = false;    // the connection served no request after it
    };
    std::vector<Case> cases;
    for (const Framing &f : framings)
        for (Page page : {KeptAlive, Close, Http10, LastAllowed})
            cases.push_back({&f, page, {}, {}, {}});
    std::vector<std::thread> pages;
    for (Case &c : cases)
        pages.emplace_back([&c, &localKept, this] {
            const int fd = rawhttp::connectTo(port);
            if (fd < 0)
                return;
            if (c.page == LastAllowed && rawhttp::sendAll(fd, localKept))
                c.before = rawhttp::readFramed(fd, 3000);
            const std::string request = "GET " + c.framing->path + (c.page == Http10 ? " HTTP/1.0" : " HTTP/1.1")
                + "\r\nHost: ui.oxa.example.com\r\n" + (c.page == Close ? "Connection: close\r\n" : "") + "\r\n";
            if (rawhttp::sendAll(fd, request))
                c.reply = rawhttp::readFramed(fd, 3000);
            if (c.page == KeptAlive && !c.reply.closedByServer && rawhttp::sendAll(fd, localKept))
                c.after = rawhttp::readFramed(fd, 3000);
            // A kept-alive connection shows that it goes on by serving the next request.
            c.ended = c.page == KeptAlive ? c.after.status != 200
                                          : c.reply.closedByServer || rawhttp::readReply(fd, 3000).closedByServer;
            ::close(fd);
        });
    for (std::thread &t : pages)
        t.join();
    for (const Case &c : cases) {
        const Framing &f = *c.framing;
        const std::string what = f.path + ", " + pageNames[c.page];
        if (c.page == LastAllowed) {
            EXPECT_EQ(c.before.body, "{\"v\":42}") << what;
        }
        EXPECT_EQ(c.reply.status, f.status) << what;
        EXPECT_EQ(c.reply.body, f.body) << what;
        EXPECT_EQ(c.reply.complete, f.whole) << what << ": what the page can tell of the end";
        // Only a whole answer on a kept-alive connection leaves it to the next request.
        EXPECT_EQ(c.ended, c.page != KeptAlive || !f.whole) << what;
    }
}

// Milliseconds a request takes to be answered 200 on a fresh connection
// (a day when it is not).
long long fetchMs(int port, const std::string &target)
{
    const Clock::time_point began = Clock::now();
    const rawhttp::Reply r = rawhttp::exchange(port, rawhttp::request("GET", target), 5000);
    return r.status != 200 ? 86400000 : std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
}

// Clients that ask for a large file and never read it hold no thread: a
// page's fetch stays quick while they are there and after they have gone.
TEST_F(ResponderTest, ClientsThatDoNotReadHoldNothingAPageNeeds)
{
    limits.ioTimeoutMs = 10000;
    start();
    QFile big(root + QStringLiteral("/skin/big.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(32 << 20));
    big.close();
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) {
        const int fd = rawhttp::connectTo(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(rawhttp::sendAll(fd, rawhttp::request("GET", local("skin/big.bin"))));
        idle.push_back(fd);
    }
    std::this_thread::sleep_for(500ms);
    for (int round = 0; round < 3; ++round)
        EXPECT_LT(fetchMs(port, local("skin/data.json")), 1000) << "round " << round;
    for (int fd : idle)
        ::close(fd);
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(fetchMs(port, local("skin/data.json")), 1000);
}

// Requests passed on to a host that sends its head and then nothing count
// against the cap until their clients go, and then end: local files are
// served meanwhile, and the host's other addresses again afterwards.
TEST_F(ResponderTest, AbandonedPassedOnStreamsEndWithTheirClients)
{
    Network host(64);
    limits.upstreamPort = host.port;
    limits.ioTimeoutMs = 10000;
    start();
    // Threads left idle by earlier requests, as in a client that has run a while.
    std::vector<std::thread> earlier;
    for (int i = 0; i < 8; ++i)
        earlier.emplace_back([&] { get(local("skin/img/bin.png")); });
    for (std::thread &t : earlier)
        t.join();
    std::vector<int> waiting;
    for (int i = 0; i < 40; ++i) {
        const int fd = rawhttp::connectTo(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(rawhttp::sendAll(fd, rawhttp::request("GET", "/api/stall")));
        waiting.push_back(fd);
    }
    std::this_thread::sleep_for(500ms);
    for (int round = 0; round < 3; ++round)
        EXPECT_LT(fetchMs(port, local("skin/data.json")), 1000) << "round " << round;
    EXPECT_EQ(rawhttp::exchange(port, rawhttp::request("GET", "/api/state"), 3000).status, 503);
    for (int fd : waiting)
        ::close(fd);
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(fetchMs(port, local("skin/data.json")), 1000);
    EXPECT_LT(fetchMs(port, "/api/state"), 1000);
}

// Each answer on a kept-alive connection leaves whole at once, without
// waiting for the client to acknowledge its first part: a local file's and
// one passed on from the host.
TEST_F(ResponderTest, KeptAliveAnswersLeaveWithoutDelay)
{
    write(QStringLiteral("skin/page.js"), std::string(2500, 'j'));
    start();
    for (const std::string &target : {local("skin/page.js"), std::string("/api/state")}) {
        const int fd = rawhttp::connectTo(port);
        ASSERT_GE(fd, 0);
        const std::string keep = "GET " + target + " HTTP/1.1\r\nHost: ui.oxa.example.com\r\n\r\n";
        std::vector<long long> times;
        for (int i = 0; i < 40; ++i) {
            const Clock::time_point began = Clock::now();
            ASSERT_TRUE(rawhttp::sendAll(fd, keep));
            const rawhttp::Reply r = rawhttp::readAnswer(fd, 5000);
            ASSERT_EQ(r.status, 200) << target << " " << i;
            times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count());
        }
        ::close(fd);
        std::sort(times.begin(), times.end());
        // About 40 ms each when the body waited for an acknowledgement.
        EXPECT_LT(times[times.size() / 2], 20000) << target << ": median in microseconds";
    }
}

// Descriptors this process has open.
int openDescriptors()
{
    int n = 0;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++n;
        ::closedir(dir);
    }
    return n - 3; // ".", ".." and the folder's own
}

// Room for thousands of descriptors in this process while it lives.
class ManyDescriptors
{
public:
    ManyDescriptors()
    {
        if (::getrlimit(RLIMIT_NOFILE, &m_saved) != 0)
            return;
        rlimit raised = m_saved;
        raised.rlim_cur = std::max<rlim_t>(m_saved.rlim_cur, std::min<rlim_t>(m_saved.rlim_max, 16384));
        ::setrlimit(RLIMIT_NOFILE, &raised);
    }
    ~ManyDescriptors() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved{};
};

// However many clients connect, the responder holds a bounded number of
// connections: past the bound it cuts the oldest idle connection first, then
// the oldest whose client does not read. A page's fetch is answered
// throughout.
TEST_F(ResponderTest, ConnectionsAreBoundedAndTheOldestIdleOnesCutFirst)
{
    const int bound = engine::ResponderLimits().maxConnections;
    limits.idleTimeoutMs = 60000;
    limits.ioTimeoutMs = 60000;
    const ManyDescriptors room;
    ASSERT_NO_FATAL_FAILURE(writeBig());
    start();
    const int before = openDescriptors();

    std::vector<int> idle;
    for (int i = 0; i < bound; ++i) {
        idle.push_back(rawhttp::connectTo(port));
        ASSERT_GE(idle.back(), 0);
    }
    EXPECT_LT(fetchMs(port, local("skin/data.json")), 1000);
    // The oldest idle connections made room, and only some of them.
    EXPECT_TRUE(rawhttp::readReply(idle[0], 2000).closedByServer);
    size_t oldest = 0;
    while (oldest < idle.size() && rawhttp::readReply(idle[oldest], 0).closedByServer)
        ++oldest;
    EXPECT_LT(oldest, idle.size() / 2);
    for (size_t i = oldest; i < idle.size(); ++i) {
        pollfd p{idle[i], POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0) << "idle connection " << i << " of " << idle.size() << " cut, before it "
                                       << oldest;
    }
    for (int fd : idle)
        ::close(fd);

    // Clients that ask for a large file and never read it, twice the bound.
    std::vector<int> stuck;
    for (int i = 0; i < 2 * bound; ++i) {
        const int fd = clientNotReading(port, rawhttp::request("GET", local("skin/big.bin")));
        ASSERT_GE(fd, 0);
        stuck.push_back(fd);
    }
    // The oldest of them make room for the newest.
    size_t cut = 0;
    const Clock::time_point waitedFrom = Clock::now();
    while (cut < size_t(bound) && Clock::now() - waitedFrom < 10s) {
        std::this_thread::sleep_for(50ms);
        cut = 0;
        for (int fd : stuck) {
            pollfd p{fd, POLLRDHUP, 0};
            cut += ::poll(&p, 1, 0) > 0 ? 1 : 0;
        }
    }
    EXPECT_GE(cut, size_t(bound));
    EXPECT_LT(fetchMs(port, local("skin/data.json")), 1000);
    // A socket and a file for each connection held.
    const int held = openDescriptors() - before - int(stuck.size());
    EXPECT_LE(held, 2 * bound + 8) << "descriptors of the responder for " << stuck.size() << " clients";
    for (int fd : stuck)
        ::close(fd);
}

// Bursts of clients that pipeline requests and never read their answers
// leave no memory behind once they have gone.
TEST_F(ResponderTest, BurstsOfClientsThatDoNotReadLeaveNoMemoryBehind)
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "resident memory tells nothing under the address sanitizer";
    limits.idleTimeoutMs = 60000;
    limits.ioTimeoutMs = 60000;
    const ManyDescriptors room;
    ASSERT_NO_FATAL_FAILURE(writeBig());
    start();
    std::string pipelined;
    while (pipelined.size() < 60000)
        pipelined += "GET " + local("skin/big.bin") + " HTTP/1.1\r\nHost: ui.oxa.example.com\r\n\r\n";
    const qint64 before = residentAfterClients(32);
    ASSERT_GT(before, 0);
    for (int burst = 0; burst < 4; ++burst) {
        std::vector<int> clients;
        for (int i = 0; i < 1500; ++i) {
            const int fd = clientNotReading(port, pipelined);
            ASSERT_GE(fd, 0);
            clients.push_back(fd);
        }
        std::this_thread::sleep_for(300ms);
        for (int fd : clients)
            ::close(fd);
        expectMemoryBack(before);
    }
    EXPECT_LT(fetchMs(port, local("skin/data.json")), 1000);
}

TEST_F(ResponderTest, AThousandRequestsFiftyAtATimeAreAllAnswered)
{
    start();
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 50; ++c)
        clients.emplace_back([&, c] {
            for (int i = 0; i < 20; ++i) {
                const bool head = (c + i) % 5 == 0;
                const rawhttp::Reply r = get(local("skin/img/bin.png"), head ? "HEAD" : "GET");
                if (r.status == 200 && (head ? r.body.empty() : r.body == binaryBytes()))
                    ++good;
            }
        });
    for (std::thread &t : clients)
        t.join();
    EXPECT_EQ(good, 1000);
}

TEST_F(ResponderTest, KeptAliveConnectionServesRequestsInTurn)
{
    start();
    const int fd = rawhttp::connectTo(port);
    ASSERT_GE(fd, 0);
    const std::string keep = "GET " + local("skin/style.css") + " HTTP/1.1\r\nHost: ui.oxa.example.com\r\n\r\n";
    ASSERT_TRUE(rawhttp::sendAll(fd, keep + keep + rawhttp::request("GET", local("skin/data.json"))));
    const rawhttp::Reply r = rawhttp::readReply(fd, 5000);
    ::close(fd);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.closedByServer);
    EXPECT_EQ(r.body.substr(r.body.size() - 8), "{\"v\":42}");
}

TEST_F(ResponderTest, StopEndsEveryConnectionAndNoSourceCallFollows)
{
    limits.requestTimeoutMs = 60000;
    limits.headTimeoutMs = 60000;
    limits.idleTimeoutMs = 60000;
    limits.ioTimeoutMs = 60000;
    start();
    const int idle = rawhttp::connectTo(port);
    const int slow = rawhttp::connectTo(port);
    ASSERT_GE(idle, 0);
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(rawhttp::sendAll(slow, "GET "));
    ASSERT_EQ(get(local("skin/index.html")).status, 200);
    std::this_thread::sleep_for(100ms);

    const Clock::time_point began = Clock::now();
    responder->stop();
    EXPECT_LT(Clock::now() - began, 3s);
    const int calls = sourceCalls;
    EXPECT_TRUE(rawhttp::readReply(idle, 2000).closedByServer);
    EXPECT_TRUE(rawhttp::readReply(slow, 2000).closedByServer);
    EXPECT_EQ(rawhttp::connectTo(port), -1);
    EXPECT_EQ(sourceCalls, calls);
    ::close(idle);
    ::close(slow);
}

// The client's start as a child process sees it: the engine's flags it
// inherits carry the parent's mapping to the parent's responder, quoted.
TEST(LocalServingStart, EngineFlagsMapTheHostToThisClientsResponderOnly)
{
    const QByteArray inherited = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            "--disable-gpu --host-resolver-rules=\"MAP ui.oxa.example.com:80 127.0.0.1:1,MAP * ~NOTFOUND\" "
            "--no-proxy-server --enable-npapi");
    const bool hadNoProxy = qEnvironmentVariableIsSet("no_proxy");
    const QByteArray noProxy = qgetenv("no_proxy");
    qunsetenv("no_proxy");
    qputenv("NO_PROXY", "corp.test");
    {
        ClientApp app;
        app.startEngine();
        const int port = engine::localServingPort();
        ASSERT_GT(port, 0);
        const QStringList flags =
            engine::splitEngineFlags(QString::fromLocal8Bit(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")));
        EXPECT_EQ(flags, (QStringList{QStringLiteral("--disable-gpu"), QStringLiteral("--no-proxy-server"),
                                      QStringLiteral("--enable-npapi"),
                                      QStringLiteral("--host-resolver-rules=MAP ui.oxa.example.com:80 127.0.0.1:%1,"
                                                     "MAP * ~NOTFOUND")
                                          .arg(port)}));
        EXPECT_EQ(qgetenv("no_proxy").toStdString(), "corp.test,ui.oxa.example.com");
        const int fd = rawhttp::connectTo(port);
        EXPECT_GE(fd, 0);
        ::close(fd);
    }
    EXPECT_EQ(engine::localServingPort(), 0);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", inherited);
    if (hadNoProxy)
        qputenv("no_proxy", noProxy);
    else
        qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
}

} // namespace
