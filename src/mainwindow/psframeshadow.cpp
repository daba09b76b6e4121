/*
 * Draws the main window's shadow from one small alpha table and lets the four shadow windows act
 * as resize handles. init reads the shadow cell into the table and the rising profile, whose
 * length gives the band's thickness, then makes the windows; render turns both into pixels, which
 * each window caches and paints. The main window reports its moves, sizes and states through
 * update, which places, shows or hides the shadows and does nothing before init has succeeded. A
 * press on a shadow goes through edgesAt to the main window's beginResize.
 */
#include "psframeshadow.h"

#include "mainwindow/psmainwindow.h"
#include "platform/compositor.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace {

bool g_disabled = true;

class ShadowWindow : public QWidget
{
public:
    // There is no parent, so destroyWindows has to delete the window. Refusing focus and showing
    // without activating leaves the keyboard with the main window.
    explicit ShadowWindow(int index)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus
                               | Qt::NoDropShadowWindowHint)
        , m_index(index)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_NoSystemBackground);
        setObjectName(QStringLiteral("FerrolanShadow%1").arg(index));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_cache.size() != size() || m_cacheKey != PsFrameShadow::instance().frame().size())
            rebuild();
        QPainter p(this);
        // Source mode writes the cached alpha as it is; blending would add it to whatever the
        // window held before.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, m_cache);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        rebuild();
        QWidget::resizeEvent(event);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (PsFrameShadow::shadowsDisabled() || event->button() != Qt::LeftButton)
            return;
        const Qt::Edges edges = PsFrameShadow::instance().edgesAt(m_index, event->globalPos());
        if (auto *main = qobject_cast<PsMainWindow *>(m_main.data()))
            main->beginResize(edges, event->globalPos());
    }

public:
    void rebuild()
    {
        m_cache = PsFrameShadow::instance().render(m_index, size());
        m_cacheKey = PsFrameShadow::instance().frame().size();
    }
    QPointer<QWidget> m_main;

private:
    int m_index;
    QImage m_cache;
    QSize m_cacheKey;
};

} // namespace

const QRect PsFrameShadow::spriteCell(261, 57, 24, 24);

PsFrameShadow &PsFrameShadow::instance()
{
    static PsFrameShadow shadow;
    return shadow;
}

PsFrameShadow::PsFrameShadow() = default;
PsFrameShadow::~PsFrameShadow() = default;

bool PsFrameShadow::translucencyWorks() const
{
    return m_compositor ? m_compositor->running() : platform::compositingManagerRunning();
}

void PsFrameShadow::compositorChanged(bool running)
{
    if (!running) {
        update(Hide);
        return;
    }
    PsMainWindow *main = m_main.data();
    if (main && main->isVisible()
        && !(main->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
        update(Move | Size | Show);
}

QColor PsFrameShadow::activeColor() { return QColor(0, 0, 0); }
QColor PsFrameShadow::inactiveColor() { return QColor(0, 0, 0); }
bool PsFrameShadow::shadowsDisabled() { return g_disabled; }
void PsFrameShadow::setShadowsDisabled(bool disabled) { g_disabled = disabled; }

void PsFrameShadow::setMainWindow(PsMainWindow *window)
{
    m_main = window;
    for (const auto &w : m_windows)
        if (w)
            static_cast<ShadowWindow *>(w.data())->m_main = window;
}

QWidget *PsFrameShadow::window(int index) const
{
    return (index >= 0 && index < 4) ? m_windows[index].data() : nullptr;
}

// Outside the table the alpha is 0. Inside, the cast to uchar matters: char may be signed, and 200
// would come back as -56.
int PsFrameShadow::alphaAt(int row, int column) const
{
    if (row < 0 || column < 0 || row >= m_side || column >= m_side)
        return 0;
    return static_cast<uchar>(m_table.at(row * m_side + column));
}

void PsFrameShadow::computeTables(const QImage &source)
{
    const int c = cellSize;
    const int m = margin;
    QImage cell(c, c, QImage::Format_ARGB32_Premultiplied);
    cell.fill(Qt::transparent);
    {
        QPainter p(&cell);
        p.drawImage(0, 0, source);
    }
    m_side = c + 2 * m;
    // The first two rows and columns keep this 1; cell pixel (0, 0) lands at row 2, column 2 and
    // pixel (23, 23) at row 25, column 25 of the 26 x 26 table.
    m_table = QByteArray(m_side * m_side, 1);
    for (int r = 2 * m; r < m_side; ++r) {
        for (int k = 2 * m; k < m_side; ++k) {
            // Darkness is read from the blue channel; nothing drops below 1,
            // so every shadow pixel still catches the mouse.
            const int a = 255 - qBlue(cell.pixel(k - 2 * m, r - 2 * m));
            m_table[r * m_side + k] = static_cast<char>(a < 2 ? 1 : a);
        }
    }
    m_profile.clear();
    int previous = 0;
    // The profile is the table's last row up to its first drop. Its two leading margin entries do
    // not count towards the thickness: a row 1 1 3 8 20 40 60 80 70 stops before 70, has 8 entries
    // and gives m_t = 6.
    for (int k = 0; k < m_side; ++k) {
        const int v = alphaAt(m_side - 1, k);
        if (v < previous)
            break;
        m_profile.append(static_cast<char>(v));
        previous = v;
    }
    m_t = m_profile.size() - 2 * m;
}

bool PsFrameShadow::init(const QColor &color, const QImage &cell)
{
    QImage source = cell;
    if (source.isNull()) {
        const QImage sprite(QStringLiteral(":/image/sprite"));
        if (sprite.isNull())
            return false;
        source = sprite.copy(spriteCell);
    }
    computeTables(source);
    if (m_t < 1)
        return false;
    setColor(color);
    destroyWindows();
    for (int i = 0; i < 4; ++i) {
        auto *w = new ShadowWindow(i);
        w->m_main = m_main.data();
        m_windows[i] = w;
    }
    m_hidden = true;
    m_ready = true;
    m_x = m_y = m_width = m_height = 0;
    m_compositor = std::make_unique<platform::CompositorWatch>();
    QObject::connect(m_compositor.get(), &platform::CompositorWatch::runningChanged, m_compositor.get(),
                     [this](bool running) { compositorChanged(running); });
    return true;
}

void PsFrameShadow::setColor(const QColor &color)
{
    // Any alpha of the colour is dropped, as the alpha of each pixel comes from the tables.
    m_color = QColor(color.red(), color.green(), color.blue());
    if (!m_ready)
        return;
    // Repaint everything at the next update.
    m_x = m_y = m_width = m_height = 0;
    for (const auto &w : m_windows)
        if (w)
            static_cast<ShadowWindow *>(w.data())->rebuild();
    update(Move | Size);
}

QRgb PsFrameShadow::pixel(int alpha) const
{
    return qPremultiply(qRgba(m_color.red(), m_color.green(), m_color.blue(), alpha));
}

QImage PsFrameShadow::render(int index, const QSize &size) const
{
    QImage img(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    const int t = m_t, m = margin, c = cellSize;
    const auto P = [this](int i) { return static_cast<int>((i >= 0 && i < m_profile.size() ? static_cast<uchar>(m_profile.at(i)) : 0)); };
    const auto T = [this](int r, int k) { return alphaAt(r, k); };
    const int w = img.width();
    const int h = img.height();
    if (m_profile.isEmpty()) {
        img.fill(Qt::transparent);
        return img;
    }
    img.fill(pixel(P(0)));
    // With t = 6 a corner is 19 pixels wide and reads table columns 7 to 25; the right corner is
    // the left one mirrored through j.
    const int cw = c + m - t; // width of a top or bottom corner
    if (index == Top || index == Bottom) {
        // The bottom band is read outwards from the window: with t = 6 its row 0 takes profile
        // entry 7 and its row 5 entry 2.
        for (int y = 0; y < h && y < t; ++y) {
            int band;
            if (index == Top)
                band = y < 2 * m ? P(0) : P(y);
            else
                band = P(t + 2 * m - 1 - y);
            for (int x = 0; x < w; ++x) {
                const int j = x < cw ? x : (x >= w - cw ? w - 1 - x : -1);
                int a = band;
                if (j >= 0) {
                    if (index == Top)
                        a = y < 2 * m ? P(0) : T(y, j + t + m);
                    else
                        a = T(t + 2 * m - 1 - y, j + t + m);
                }
                img.setPixel(x, y, pixel(a));
            }
        }
    } else {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w && x < t; ++x) {
                // n counts from the outer edge of the band.
                const int n = index == Left ? x : t - 1 - x;
                int a;
                if (n < m) {
                    a = P(0);
                } else if (y < 2 * m) {
                    a = P(0);
                } else if (y < c + 2 * m && y < h - c) {
                    // Rows 2 to 25 at the top and the last 24 rows at the bottom are corners.
                    // Table row 25 is the row the profile was cut from, so the straight part
                    // between them joins without a step.
                    a = T(y, n + m);
                } else if (y >= h - c) {
                    a = T(h - 1 - y + 2 * m, n + m);
                } else {
                    a = P(n + m);
                }
                img.setPixel(x, y, pixel(a));
            }
        }
    }
    return img;
}

// ZOrder counts only when passed alone, Hide wins over every flag beside it, and Show acts only
// while the windows are hidden.
void PsFrameShadow::update(int flags)
{
    PsMainWindow *main = m_main.data();
    if (!main || !main->nativeHwnd() || !m_ready)
        return;
    if (flags == ZOrder) {
        if (!m_hidden && !translucencyWorks()) {
            update(Hide);
            return;
        }
        for (const auto &w : m_windows)
            if (w && w->isVisible())
                w->raise();
        main->raise();
        return;
    }
    if (flags & Hide) {
        if (!m_hidden) {
            for (const auto &w : m_windows)
                if (w)
                    w->hide();
            m_hidden = true;
        }
        return;
    }
    // Events sent during the first show() arrive before this flag is set; showFirstTime asks for
    // the placing itself afterwards.
    if (!main->shownOnce())
        return;

    const int t = m_t;
    const QRect g = main->frameGeometry();
    // These 50 pixels hold the 26 rows of a side's top corner and the 24 of its bottom one.
    const int minimum = 2 * cellSize + 2 * margin;
    const int x = g.x() - t;
    const int y = g.y() - t;
    const int width = qMax(g.width() + 2 * t, minimum);
    const int height = qMax(g.height() + 2 * t, minimum);

    // The sides take the full height with the corners, top and bottom only the main window's
    // width. For a frame of 500 x 400 at (100, 100) and t = 6: top (100, 94, 500, 6), right (600,
    // 94, 6, 412), bottom (100, 500, 500, 6), left (94, 94, 6, 412).
    const QRect rects[4] = {
        QRect(x + t, y, width - 2 * t, t),
        QRect(x + width - t, y, t, height),
        QRect(x + t, y + height - t, width - 2 * t, t),
        QRect(x, y, t, height),
    };
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
    for (int i = 0; i < 4; ++i)
        if (m_windows[i] && m_windows[i]->geometry() != rects[i])
            m_windows[i]->setGeometry(rects[i]);

    if (m_hidden && (flags & Show) && translucencyWorks()) {
        for (const auto &w : m_windows)
            if (w)
                w->show();
        main->raise();
        m_hidden = false;
    }
}

// Works on the frame stored by the last update: for a 500 x 400 window at (100, 100), a side
// pressed at y < 100 gives a top corner and at y >= 500 a bottom one.
Qt::Edges PsFrameShadow::edgesAt(int index, const QPoint &globalPos) const
{
    const int yy = globalPos.y();
    const bool top = yy < m_y + m_t;
    const bool bottom = yy >= m_y + m_height - m_t;
    switch (index) {
    case Top: return Qt::TopEdge;
    case Bottom: return Qt::BottomEdge;
    case Right:
        return top ? (Qt::TopEdge | Qt::RightEdge) : bottom ? (Qt::BottomEdge | Qt::RightEdge) : Qt::Edges(Qt::RightEdge);
    case Left:
        return top ? (Qt::TopEdge | Qt::LeftEdge) : bottom ? (Qt::BottomEdge | Qt::LeftEdge) : Qt::Edges(Qt::LeftEdge);
    default: return Qt::Edges();
    }
}

void PsFrameShadow::destroyWindows()
{
    // The watch goes first, so that no change of compositor reaches windows being deleted. A
    // second call finds null pointers and does no harm.
    m_compositor.reset();
    for (auto &w : m_windows) {
        delete w.data();
        w = nullptr;
    }
    m_ready = false;
    m_hidden = true;
}
