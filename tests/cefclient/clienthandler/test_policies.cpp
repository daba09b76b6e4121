// Context menu, keys, quota, protocols, drags, downloads and pop-ups.
#include "../fakehost.h"

#include <QDesktopServices>
#include <QDir>
#include <QStandardPaths>

namespace {

// Each call on the menu becomes one line of text: "1 Back" for an item, "-" for a separator, and a
// prefix in brackets for the other kinds. A whole menu can then be compared with a list of
// strings, order included.
class RecordingMenu : public engine::MenuModel
{
public:
    // The menu owns the submenus it hands out; a caller of AddSubMenu gets a plain pointer and
    // must not delete it.
    ~RecordingMenu() override { qDeleteAll(subs); }
    int GetCount() const override { return items.size(); }
    // Only the lines are emptied; submenus and check marks recorded earlier stay.
    void Clear() override { items.clear(); }
    void AddSeparator() override { items.append(QStringLiteral("-")); }
    void AddItem(int id, const QString &label) override { items.append(QStringLiteral("%1 %2").arg(id).arg(label)); }
    void AddCheckItem(int id, const QString &label) override { items.append(QStringLiteral("[c]%1 %2").arg(id).arg(label)); }
    void AddRadioItem(int id, const QString &label, int g) override
    {
        // The group is filled in last although it stands first in the text: id 5, label A and
        // group 1 give "[r1]5 A".
        items.append(QStringLiteral("[r%3]%1 %2").arg(id).arg(label).arg(g));
    }
    engine::MenuModel *AddSubMenu(int id, const QString &label) override
    {
        items.append(QStringLiteral("[sub]%1 %2").arg(id).arg(label));
        subs.append(new RecordingMenu);
        return subs.last();
    }
    void SetChecked(int id, bool on) override
    {
        // Checking adds the id each time, in the order of the calls, while unchecking removes all
        // its entries.
        if (on)
            checked.append(id);
        else
            checked.removeAll(id);
    }
    QStringList items;
    QList<int> checked;
    QList<RecordingMenu *> subs;
};

class PolicyTest : public FakeHost
{
};

TEST_F(PolicyTest, DebugProfileGetsTheDeveloperMenuOtherwiseNoMenu)
{
    auto b = newBrowser();
    engine::ContextMenuParams page;
    page.typeFlags = engine::CM_TYPEFLAG_PAGE;

    profile[QStringLiteral("Debug")] = QStringLiteral("true");
    RecordingMenu menu;
    menu.AddItem(1, QStringLiteral("Back"));
    client->OnBeforeContextMenu(b, page, menu);
    EXPECT_EQ(menu.items, (QStringList{QStringLiteral("1 Back"), QStringLiteral("-"), QStringLiteral("26500 Show DevTools"),
                                       QStringLiteral("26501 Close DevTools"), QStringLiteral("-"),
                                       QStringLiteral("26502 Inspect Element"), QStringLiteral("-"),
                                       QStringLiteral("[sub]26503 Context Menu Test")}));
    ASSERT_EQ(menu.subs.size(), 1);
    EXPECT_EQ(menu.subs[0]->items.size(), 4);
    // The check item and the first radio item are marked from the start, which fits the state that
    // the menu commands begin with.
    EXPECT_EQ(menu.subs[0]->checked, (QList<int>{26504, 26505}));

    // A link menu of a debug profile is left as the engine made it.
    RecordingMenu link;
    link.AddItem(2, QStringLiteral("Copy link"));
    engine::ContextMenuParams linkParams;
    linkParams.typeFlags = engine::CM_TYPEFLAG_LINK;
    client->OnBeforeContextMenu(b, linkParams, link);
    EXPECT_EQ(link.items, QStringList{QStringLiteral("2 Copy link")});

    // Only the exact text "true" makes a debug profile. With "TRUE", or with no entry at all, the
    // menu is emptied, including the item the engine had put there.
    const char *values[] = {"false", "TRUE", nullptr};
    for (const char *value : values) {
        profile.clear();
        if (value)
            profile[QStringLiteral("Debug")] = QString::fromLatin1(value);
        RecordingMenu m;
        m.AddItem(1, QStringLiteral("Back"));
        client->OnBeforeContextMenu(b, page, m);
        EXPECT_TRUE(m.items.isEmpty()) << (value ? value : "(none)");
    }
}

TEST_F(PolicyTest, MenuCommands)
{
    auto b = newBrowser();
    engine::ContextMenuParams params;
    params.x = 12;
    params.y = 34;
    EXPECT_TRUE(client->OnContextMenuCommand(b, params, 26500));
    EXPECT_TRUE(client->OnContextMenuCommand(b, params, 26502));
    EXPECT_TRUE(client->OnContextMenuCommand(b, params, 26501));
    // The plain command opens the tools at (0, 0), while inspecting passes on the point that was
    // clicked. The order in the list is the order of the two calls.
    EXPECT_EQ(b->devToolsShown, (QList<QPoint>{QPoint(0, 0), QPoint(12, 34)}));
    EXPECT_EQ(b->devToolsClosed, 1);

    // The check state starts as on, so the first command turns it off and the second turns it on
    // again.
    EXPECT_TRUE(client->OnContextMenuCommand(b, params, 26504));
    EXPECT_FALSE(client->testCheckState());
    EXPECT_TRUE(client->OnContextMenuCommand(b, params, 26504));
    EXPECT_TRUE(client->testCheckState());
    EXPECT_TRUE(client->OnContextMenuCommand(b, params, 26507));
    // The index counts from the first radio item: 26507 - 26505 = 2. The next id, 26508, is past
    // the last one and is not handled.
    EXPECT_EQ(client->testRadioIndex(), 2);
    EXPECT_FALSE(client->OnContextMenuCommand(b, params, 26508));
    EXPECT_FALSE(client->OnContextMenuCommand(b, params, 100));
}

TEST_F(PolicyTest, FixedAnswers)
{
    auto b = newBrowser();
    // The flag and the code are both needed: 121 is consumed as a system key but not as an
    // ordinary one, and the system key 65 is let through.
    struct Key
    {
        bool system;
        int code;
        bool consumed;
    } keys[] = {{true, 121, true}, {true, 18, true}, {true, 65, false}, {false, 121, false}};
    for (const Key &k : keys) {
        engine::KeyEvent e;
        e.isSystemKey = k.system;
        e.windowsKeyCode = k.code;
        EXPECT_EQ(client->OnKeyEvent(b, e), k.consumed) << k.code;
    }

    struct Recorder : engine::AllowCallback
    {
        void Continue(bool allow) override { answers.append(allow); }
        QList<bool> answers;
    };
    auto quota = std::make_shared<Recorder>();
    // The limit is 20 * 1024 * 1024 = 20971520 and belongs to the allowed range; one byte more is
    // refused. A size of -1 is below the limit and allowed. The method returns true in each case,
    // as the answer itself goes through the callback.
    for (qint64 size : {qint64(20971520), qint64(20971521), qint64(-1)})
        EXPECT_TRUE(client->OnQuotaRequest(b, QStringLiteral("http://a/"), size, quota));
    EXPECT_EQ(quota->answers, (QList<bool>{true, false, true}));

    bool allow = false;
    client->OnProtocolExecution(b, QStringLiteral("spotify:track:1"), allow);
    EXPECT_TRUE(allow);
    // The flag is both input and output, so it is put back to false; the true left by the first
    // call would otherwise hide what the second one does.
    allow = false;
    client->OnProtocolExecution(b, QStringLiteral("mailto:a@b"), allow);
    EXPECT_FALSE(allow);

    // A single link bit in the mask is enough for true, even when copying is offered too.
    EXPECT_TRUE(client->OnDragEnter(b, engine::DRAG_OPERATION_LINK | engine::DRAG_OPERATION_COPY));
    EXPECT_FALSE(client->OnDragEnter(b, engine::DRAG_OPERATION_COPY | engine::DRAG_OPERATION_MOVE));
}

TEST_F(PolicyTest, DownloadsProposeTheDocumentsFolder)
{
    // Test mode has to be on before the download is proposed, because both the client and the
    // check below ask for the documents folder; it keeps them out of the user's real one. It holds
    // for the whole process and is switched off at the end.
    QStandardPaths::setTestModeEnabled(true);
    auto b = newBrowser();
    struct Recorder : engine::DownloadCallback
    {
        void Continue(const QString &p, bool dialog) override
        {
            path = p;
            showDialog = dialog;
        }
        QString path;
        bool showDialog = false;
    };
    auto cb = std::make_shared<Recorder>();
    client->OnBeforeDownload(b, QStringLiteral("../fw.bin"), cb);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Only the last part of the proposed name is used, so "../fw.bin" cannot lead out of the
    // folder.
    EXPECT_EQ(cb->path, documents + QStringLiteral("/fw.bin"));
    EXPECT_TRUE(cb->showDialog);
    EXPECT_TRUE(QDir(documents).exists());
    QStandardPaths::setTestModeEnabled(false);
}

// The desktop service calls its handler by the name of a slot, which is why this is a QObject with
// Q_OBJECT and why the generated moc file is included at the end.
class UrlRecorder : public QObject
{
    Q_OBJECT
public slots:
    void open(const QUrl &url) { urls.append(url); }

public:
    QList<QUrl> urls;
};

TEST_F(PolicyTest, PopupsOpenOutsideAndAreRefused)
{
    // Every scheme tried is caught here, so nothing reaches the real desktop.
    const QStringList schemes = {QStringLiteral("https"), QStringLiteral("mailto"), QStringLiteral("file"),
                                 QStringLiteral("smb"), QStringLiteral("oxatest")};
    UrlRecorder recorder;
    for (const QString &s : schemes)
        QDesktopServices::setUrlHandler(s, &recorder, "open");
    auto b = newBrowser();
    // Each target is refused as a pop-up, whether or not it is then opened outside. Of the schemes
    // caught here, only https and mailto are passed on, which makes the two recorded addresses.
    for (const char *target : {"https://example.test/a b", "mailto:a@example.test", "file:///etc/passwd",
                               "smb://host/share/run.desktop", "oxatest:run", "not a url"})
        EXPECT_TRUE(client->OnBeforePopup(b, QString::fromUtf8(target), QString())) << target;
    // The handlers are removed before the first ASSERT, which could leave the test early, and
    // before the recorder they point to is destroyed.
    for (const QString &s : schemes)
        QDesktopServices::unsetUrlHandler(s);
    ASSERT_EQ(recorder.urls.size(), 2);
    EXPECT_EQ(recorder.urls[0].host(), QStringLiteral("example.test"));
    EXPECT_EQ(recorder.urls[1].scheme(), QStringLiteral("mailto"));
}

} // namespace

#include "test_policies.moc"
