#pragma once
// The browser as the client code sees it: an integer id, a pop-up flag and the
// few operations the host and the page bridge need. The real one wraps a
// QWebEnginePage; unit tests use FakeBrowser.
#include <QPoint>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

class QWidget;

namespace engine {

class Browser;
class Client;
using BrowserRef = std::shared_ptr<Browser>;
using ClientRef = std::shared_ptr<Client>;

// A message between the browser side and the page side: a name and an ordered
// list of values (bool, int, double, QString, QVariantList; anything else
// reaches the page as null).
struct ProcessMessage
{
    QString name;
    QVariantList args;
};

struct FrameInfo
{
    bool isMain = true;
    QString url;
};

class Browser
{
public:
    virtual ~Browser();

    int GetIdentifier() const { return m_id; }
    bool IsPopup() const { return m_popup; }
    bool IsSame(const BrowserRef &other) const { return other && other.get() == this; }

    // Address of the main frame.
    virtual QString mainFrameUrl() const = 0;
    virtual void LoadURL(const QString &url) = 0;
    virtual void GoBack() = 0;
    virtual void GoForward() = 0;
    virtual void Reload() = 0;
    virtual void StopLoad() = 0;
    virtual void ExecuteJavaScript(const QString &script) = 0;
    // force false lets the page's unload handlers run first.
    virtual void CloseBrowser(bool force) = 0;
    virtual bool IsClosed() const = 0;

    // To the page side of this browser; callable from any thread, delivered
    // on the GUI thread.
    virtual void SendProcessMessage(const ProcessMessage &message) = 0;
    // From the page side to the browser side (the page bridge uses it).
    virtual void SendToBrowserProcess(const ProcessMessage &message) = 0;

    // The widget that holds the browser; its window() is the top-level window.
    virtual QWidget *hostWidget() const = 0;
    virtual void SetFocus(bool focus) = 0;
    virtual void SetMouseCursorChangeDisabled(bool disabled) = 0;
    virtual void ShowDevTools(const ClientRef &client, const QPoint &inspectAt) = 0;
    virtual void CloseDevTools() = 0;

protected:
    Browser(bool popup);
    // For SendProcessMessage: off the GUI thread the message is queued to be
    // sent from it, to the browser if it lives then, and the answer is true;
    // nothing of the browser is touched on the calling thread.
    static bool sendFromGuiThread(const std::weak_ptr<Browser> &browser, const ProcessMessage &message);

private:
    const int m_id;
    const bool m_popup;
};

enum class TerminationStatus { AbnormalTermination, WasKilled, Crashed };

// Context menu: type flags as the page reports them.
enum ContextMenuTypeFlags {
    CM_TYPEFLAG_PAGE = 1,
    CM_TYPEFLAG_FRAME = 2,
    CM_TYPEFLAG_LINK = 4,
    CM_TYPEFLAG_MEDIA = 8,
    CM_TYPEFLAG_SELECTION = 16,
    CM_TYPEFLAG_EDITABLE = 32,
};

struct ContextMenuParams
{
    int typeFlags = CM_TYPEFLAG_PAGE;
    int x = 0;
    int y = 0;
};

class MenuModel
{
public:
    virtual ~MenuModel() = default;
    virtual int GetCount() const = 0;
    virtual void Clear() = 0;
    virtual void AddSeparator() = 0;
    virtual void AddItem(int commandId, const QString &label) = 0;
    virtual void AddCheckItem(int commandId, const QString &label) = 0;
    virtual void AddRadioItem(int commandId, const QString &label, int groupId) = 0;
    virtual MenuModel *AddSubMenu(int commandId, const QString &label) = 0;
    virtual void SetChecked(int commandId, bool checked) = 0;
};

enum class KeyEventType { RawKeyDown, KeyUp, Char };

struct KeyEvent
{
    KeyEventType type = KeyEventType::RawKeyDown;
    int windowsKeyCode = 0;
    bool isSystemKey = false;
};

enum DragOperation { DRAG_OPERATION_COPY = 1, DRAG_OPERATION_LINK = 2, DRAG_OPERATION_MOVE = 16 };

// One-shot answers to the engine's permission-style questions.
class AllowCallback
{
public:
    virtual ~AllowCallback() = default;
    virtual void Continue(bool allow) = 0;
};

class DownloadCallback
{
public:
    virtual ~DownloadCallback() = default;
    virtual void Continue(const QString &path, bool showDialog) = 0;
};

// The browser's client: every callback runs on the GUI thread. Defaults are
// the engine's own behaviour.
class Client
{
public:
    virtual ~Client();

    virtual void OnAfterCreated(BrowserRef) {}
    virtual bool DoClose(BrowserRef) { return false; }
    virtual void OnBeforeClose(BrowserRef) {}
    // True refuses the pop-up browser.
    virtual bool OnBeforePopup(BrowserRef, const QString &targetUrl, const QString &targetFrameName) { return false; }

    virtual void OnLoadingStateChange(BrowserRef, bool isLoading, bool canGoBack, bool canGoForward) {}
    virtual void OnLoadEnd(BrowserRef, const FrameInfo &, int httpStatusCode) {}
    virtual void OnLoadError(BrowserRef, const FrameInfo &, int errorCode, const QString &errorText, const QString &failedUrl) {}

    virtual bool OnBeforeBrowse(BrowserRef, const FrameInfo &, const QString &url, bool isRedirect) { return false; }
    virtual void OnRenderProcessTerminated(BrowserRef, TerminationStatus) {}
    virtual bool OnQuotaRequest(BrowserRef, const QString &origin, qint64 newSize, std::shared_ptr<AllowCallback>) { return false; }
    virtual void OnProtocolExecution(BrowserRef, const QString &url, bool &allowOsExecution) {}
    virtual bool OnRequestGeolocationPermission(BrowserRef, const QString &origin, std::shared_ptr<AllowCallback>) { return false; }

    virtual void OnBeforeContextMenu(BrowserRef, const ContextMenuParams &, MenuModel &) {}
    virtual bool OnContextMenuCommand(BrowserRef, const ContextMenuParams &, int commandId) { return false; }
    virtual bool OnKeyEvent(BrowserRef, const KeyEvent &) { return false; }
    virtual void OnBeforeDownload(BrowserRef, const QString &suggestedName, std::shared_ptr<DownloadCallback>) {}
    // True cancels the drag.
    virtual bool OnDragEnter(BrowserRef, int allowedOperations) { return false; }

    virtual bool OnProcessMessageReceived(BrowserRef, const ProcessMessage &) { return false; }
};

} // namespace engine
