#pragma once
// The frameless top-level window that the main window is built on: no
// window-system frame or caption (the pages draw everything), resized through
// the shadow windows around it, and shown the first time centred, or
// minimised and hidden when started with "-autostart".
#include <QPoint>
#include <QWidget>

class PsMainWindow : public QWidget
{
    Q_OBJECT
public:
    // Minimum size of the main window, and the size it is centred with.
    static constexpr int defaultWidth = 500;
    static constexpr int defaultHeight = 400;

    // Where a point relative to the window's top-left corner lies.
    enum HitCode {
        HitOutside = 0, // maximised window only
        HitClient = 1,
        HitTop = 5,
        HitTopRight = 6,
        HitRight = 7,
        HitBottomRight = 8,
        HitBottom = 9,
        HitBottomLeft = 10,
        HitLeft = 11,
        HitTopLeft = 12,
    };

    explicit PsMainWindow(QWidget *parent = nullptr);
    ~PsMainWindow() override;

    WId nativeHwnd() const { return m_native; }
    bool shownOnce() const { return m_shownOnce; }

    void initFrameless();
    void applyMinimumSize();
    void showFirstTime();

    int hitTest(const QPoint &point) const;
    static Qt::Edges edgesForHit(int code);

    // Resizes from the given edges, following the mouse until the button is
    // released.
    void beginResize(Qt::Edges edges, const QPoint &globalPos);

protected:
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool minimisedOrMaximised() const;

    bool m_shownOnce = false;
    WId m_native = 0;
    // The resize under way.
    Qt::Edges m_resizeEdges;
    QPoint m_resizeStart;
    QRect m_resizeGeometry;
};
