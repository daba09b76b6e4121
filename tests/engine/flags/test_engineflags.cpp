// The engine's flags as its environment variable carries them, and the
// flags that route the local prefix's host to the client's responder.
#include "engine/commandline.h"
#include "engine/localserving.h"

#include <gtest/gtest.h>

namespace {

// Names no port, so the rules expected below use port 80.
const QString kPrefix = QStringLiteral("http://ui.oxa.example.com/local/");

// Puts each flag in brackets so that a failure shows where flags begin and end: one flag "a b"
// prints as [a b], two flags as [a][b].
std::string show(const QStringList &flags)
{
    return ('[' + flags.join(QStringLiteral("][")) + ']').toStdString();
}

TEST(EngineFlags, SplitAsTheEngineReadsTheVariable)
{
    // Quotes are dropped and only switch splitting off, so they may open in mid-flag: "x y"z" w"
    // joins to x yz w. A pair with nothing in it yields no flag, an unclosed quote runs to the
    // end, and a tab does not separate.
    const struct
    {
        const char *text;
        QStringList flags;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"--a --b=1", {"--a", "--b=1"}},
        {"  --a   --b  ", {"--a", "--b"}},
        {"--r=\"MAP a:80 127.0.0.1:1\" --c", {"--r=MAP a:80 127.0.0.1:1", "--c"}},
        {"\"--r=MAP a 1\" --c", {"--r=MAP a 1", "--c"}},
        {"--r=\"x y\"z\" w\"", {"--r=x yz w"}},
        {"--a \"\" --b", {"--a", "--b"}},
        {"--r=\"open to the end", {"--r=open to the end"}},
        {"--a\t--b", {"--a\t--b"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(show(engine::splitEngineFlags(QString::fromUtf8(c.text))), show(c.flags)) << c.text;
}

TEST(EngineFlags, JoinedFlagsReadBackTheSame)
{
    // The third list has flags that begin or end with a space; unless joining quotes them,
    // splitting would strip those spaces.
    const QStringList lists[] = {
        {},
        {"--a", "--b=1"},
        {"--host-resolver-rules=MAP a:80 127.0.0.1:1,MAP * ~NOTFOUND", "--c"},
        {" --lead", "--trail ", "--tab\there"},
    };
    for (const QStringList &flags : lists) {
        const QString text = engine::joinEngineFlags(flags);
        EXPECT_EQ(show(engine::splitEngineFlags(text)), show(flags)) << text.toStdString();
    }
    // The round trip would pass with any quoting that reads back, so this pins the form: the whole
    // flag is quoted, and only where it contains a space.
    EXPECT_EQ(engine::joinEngineFlags({"--a", "--r=MAP a 1"}).toStdString(), "--a \"--r=MAP a 1\"");
}

TEST(LocalServingFlags, PrefixHostMappedFirstAndOnlyOnce)
{
    const QString ours = QStringLiteral("--host-resolver-rules=MAP ui.oxa.example.com:80 127.0.0.1:4321");
    const struct
    {
        QStringList flags;
        QString prefix;
        int port;
        QStringList expected;
    } cases[] = {
        {{"--disable-gpu"}, kPrefix, 4321, {"--disable-gpu", ours}},
        // An earlier start's rule, passed on to a child process; the user's
        // own proxy switch stays.
        {{"--host-resolver-rules=MAP ui.oxa.example.com:80 127.0.0.1:1111", "--no-proxy-server", "--x"},
         kPrefix,
         4321,
         {"--no-proxy-server", "--x", ours}},
        // Other rules stay, behind ours; a rule for the host at another port is another rule.
        {{"--host-resolver-rules=MAP * ~NOTFOUND , map UI.OXA.EXAMPLE.COM:80 10.0.0.1,MAP ui.oxa.example.com:8080 1.2.3.4"},
         kPrefix,
         4321,
         {ours + ",MAP * ~NOTFOUND,MAP ui.oxa.example.com:8080 1.2.3.4"}},
        // Nothing served: the inherited mapping goes all the same.
        {{"--host-resolver-rules=MAP ui.oxa.example.com:80 127.0.0.1:1111"}, kPrefix, 0, {}},
        {{"--host-resolver-rules=MAP a 1", "--host-resolver-rules=MAP b 2"}, kPrefix, 0,
         {"--host-resolver-rules=MAP a 1,MAP b 2"}},
        {{}, QStringLiteral("http://ui.oxa.example.com:8080/local/"), 99,
         {"--host-resolver-rules=MAP ui.oxa.example.com:8080 127.0.0.1:99"}},
        // A prefix that cannot be mapped maps nothing.
        {{}, QStringLiteral("http://ui.oxa.example.com,MAP */local/"), 99, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(show(engine::localServingFlags(c.flags, c.prefix, c.port)), show(c.expected)) << show(c.flags);
}

TEST(LocalServingFlags, PrefixHostJoinsTheProxyExceptions)
{
    // The host is added without its port, and a blank list is replaced, not extended. Where the
    // host is already listed in any case, or "*" covers it, the text comes back unchanged, spaces
    // included. A host with a comma in it would add two entries, so it adds none.
    const struct
    {
        const char *noProxy;
        QString prefix;
        const char *expected;
    } cases[] = {
        {"", kPrefix, "ui.oxa.example.com"},
        {"  ", kPrefix, "ui.oxa.example.com"},
        {"localhost,.corp.test", kPrefix, "localhost,.corp.test,ui.oxa.example.com"},
        {"a.test, UI.OXA.Example.com ", kPrefix, "a.test, UI.OXA.Example.com "},
        {"*", kPrefix, "*"},
        {"", QStringLiteral("http://ui.oxa.example.com:8080/local/"), "ui.oxa.example.com"},
        {"a.test", QStringLiteral("http://ui.oxa.example.com,x/local/"), "a.test"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(engine::noProxyWithPrefixHost(c.noProxy, c.prefix).toStdString(), c.expected) << c.noProxy;
}

} // namespace
