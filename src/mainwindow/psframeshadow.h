#pragma once
// The drop shadow of the frameless main window: four translucent tool windows
// (top, right, bottom, left) drawn with per-pixel alpha from the shadow cell
// of the built-in artwork. They follow the main window and double as its
// resize border: a press on a shadow resizes from the matching edge. They
// show only where a compositing manager draws their alpha.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <memory>

class PsMainWindow;
namespace platform {
class CompositorWatch;
}

class PsFrameShadow
{
public:
    enum Flag { Move = 1, Size = 2, Show = 4, Hide = 8, ZOrder = 16 };
    enum Index { Top = 0, Right = 1, Bottom = 2, Left = 3 };

    static constexpr int cellSize = 24;   // c
    static constexpr int margin = 1;      // m
    static const QRect spriteCell;        // the shadow cell in ":/image/sprite"

    static PsFrameShadow &instance();
    ~PsFrameShadow();
    static QColor activeColor();
    static QColor inactiveColor();
    static bool shadowsDisabled();
    static void setShadowsDisabled(bool disabled);

    // The window the shadows follow.
    void setMainWindow(PsMainWindow *window);

    // Builds the tables from the artwork (or the given cell) and the four
    // windows. False when the artwork is missing: no shadows for good.
    bool init(const QColor &color, const QImage &cell = QImage());
    void setColor(const QColor &color);
    void update(int flags);
    void destroyWindows();

    int thickness() const { return m_t; }
    QByteArray profile() const { return m_profile; }
    int alphaAt(int row, int column) const;
    bool hidden() const { return m_hidden; }
    QRect frame() const { return QRect(m_x, m_y, m_width, m_height); }
    QWidget *window(int index) const;

    // Which edges of the main window a press at a global point of shadow
    // window `index` resizes.
    Qt::Edges edgesAt(int index, const QPoint &globalPos) const;

    // The pixels of one shadow window at the given size.
    QImage render(int index, const QSize &size) const;

private:
    PsFrameShadow();
    void computeTables(const QImage &cell);
    // Per-pixel alpha reaches the screen only through a compositing manager;
    // without one the shadow windows would be opaque bars.
    bool translucencyWorks() const;
    void compositorChanged(bool running);
    QRgb pixel(int alpha) const;

    int m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    int m_side = 0;          // S = c + 2m
    int m_t = 0;             // thickness of the band
    QByteArray m_profile;    // P
    QByteArray m_table;      // T, S x S, row-major
    bool m_hidden = true;
    bool m_ready = false;
    QPointer<QWidget> m_windows[4];
    QColor m_color = Qt::black;
    QPointer<PsMainWindow> m_main;
    // While the windows exist: shows and hides them as a compositor comes and goes.
    std::unique_ptr<platform::CompositorWatch> m_compositor;
};
