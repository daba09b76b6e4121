/*
 * Answers the requests a page sends to the browser side. With a client present, a query first
 * records the asking browser's top-level window, then takes one of three paths: move, minimise, or
 * hand-over to the current view in an event that carries the callback for the answer. Moves are
 * parsed and clamped to the desktop before the window changes. The minimise path first runs a
 * flush function held in namespace state, empty until one is installed.
 */
#include "cefclient/handler.h"

#include "cefclient/clienthandler.h"
#include "cefclient/messageevent.h"
#include "platform/screengeometry.h"

#include <QWidget>

#include <climits>
#include <cctype>

namespace window_test {

namespace {
std::function<void()> g_flush;
}

void setFileCacheFlush(std::function<void()> flush)
{
    g_flush = std::move(flush);
}

void AddQueryHandler(QList<Handler *> &handlers)
{
    handlers.append(new Handler);
}

// Skips eleven bytes, the length of "MoveWindow" plus one separator, then reads until something is
// not a number. "MoveWindow(5,-3,0,0)" yields 5, -3, 0, 0 and stops at the bracket. The caller
// moves only on exactly four numbers, so a bad value among the first four drops the move.
QList<int> parseMoveArguments(const QByteArray &request)
{
    QList<int> numbers;
    if (request.size() <= 11)
        return numbers;
    const char *p = request.constData() + 11;
    const char *end = request.constData() + request.size();
    for (;;) {
        while (p < end && std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        const char *q = p;
        bool negative = false;
        if (q < end && (*q == '+' || *q == '-')) {
            negative = *q == '-';
            ++q;
        }
        if (q >= end || !std::isdigit(static_cast<unsigned char>(*q)))
            break;
        long long value = 0;
        bool overflow = false;
        while (q < end && std::isdigit(static_cast<unsigned char>(*q))) {
            // Past the 32-bit range the number only needs reading to its end.
            if (!overflow) {
                value = value * 10 + (*q - '0');
                // The limit is one above INT_MAX so that -2147483648 still passes; the positive
                // form is refused once the sign is known. Ending the sum here keeps long digit
                // runs from overflowing the long long.
                overflow = value > 2147483648LL;
            }
            ++q;
        }
        if (negative)
            value = -value;
        if (overflow || value > INT_MAX || value < INT_MIN)
            break;
        numbers.append(int(value));
        p = q;
        // The comma is optional, but only one is skipped: "5 6" gives two numbers, "5,,6" ends
        // after the 5.
        if (p < end && *p == ',')
            ++p;
    }
    return numbers;
}

void MoveRootWindow(QWidget *window, int dx, int dy, int width, int height)
{
    QWidget *root = window ? window->window() : nullptr;
    if (!root)
        return;
    const QRect rect = root->frameGeometry();
    // 64 bits wide, so adding a page's offset cannot overflow.
    qint64 left = rect.left();
    qint64 top = rect.top();
    if (root->isMinimized() || root->isMaximized()) {
        // Restored with the normal rectangle at its current corner; the offsets do not apply.
        root->showNormal();
    } else {
        left += dx;
        top += dy;
    }
    // Page numbers are brought onto the desktop, frame included: a window
    // larger than any screen is refused by X and takes the client down.
    const QSize frame = rect.size() - root->geometry().size();
    const QRect placed = platform::clampToDesktop(left, top, qint64(width) + frame.width(),
                                                  qint64(height) + frame.height(), platform::availableDesktop(),
                                                  platform::kMinimumPageWindow + frame);
    // move() places the frame while resize() sets the inner size, so the frame is taken off again.
    root->move(placed.topLeft());
    root->resize(placed.size() - frame);
}

void ToggleRootWindow(QWidget *window, Qt::WindowState state)
{
    QWidget *root = window ? window->window() : nullptr;
    if (!root)
        return;
    if (root->windowState() & state)
        root->showNormal();
    else if (state == Qt::WindowMinimized)
        root->showMinimized();
    else
        root->setWindowState(root->windowState() | state);
}

void MinimizeRootWindow(QWidget *window)
{
    ToggleRootWindow(window, Qt::WindowMinimized);
}

bool Handler::OnQuery(engine::BrowserRef browser, const engine::FrameInfo &, qint64, const QString &request, bool,
                      engine::MessageRouterBrowserSide::CallbackRef callback)
{
    ClientHandler *client = globalClientHandler.get();
    if (!client)
        return true;
    const QByteArray utf8 = request.toUtf8();
    QWidget *host = browser ? browser->hostWidget() : nullptr;
    client->SetMainWindowHandle(host ? host->window() : nullptr);

    if (utf8.indexOf("MoveWindow") == 0) {
        const QList<int> n = parseMoveArguments(utf8);
        if (n.size() == 4) {
            MoveRootWindow(client->GetMainWindowHandle(), n[0], n[1], n[2], n[3]);
            callback->Success(QString());
        }
        return true;
    }
    // Compared byte for byte: the same JSON with extra spaces goes to the view instead.
    if (utf8 == R"({"FuncName":"MinisizeWindow"})") {
        if (g_flush)
            g_flush();
        MinimizeRootWindow(client->GetMainWindowHandle());
        callback->Success(QString());
        return true;
    }
    ClientHandler::Listener *listener = client->GetListener();
    if (!listener)
        return true;
    // The listener owns the event from here on, so it must not be touched after this call.
    listener->OnMessageEvent(new MessageEvent(request, callback));
    client->SetListenerBrowser(listener, browser);
    return true;
}

} // namespace window_test
