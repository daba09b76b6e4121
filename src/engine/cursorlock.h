#pragma once
// Keeps a browser's mouse cursor as it is, whatever the page asks: the page
// sets its cursors on the view's render widget, which the engine makes and
// replaces as it likes. Internal to the engine layer.
#include <QCursor>
#include <QObject>

class QWidget;

namespace engine {

class CursorLock : public QObject
{
public:
    // Locks the cursor of view's render widgets to view's own cursor until
    // this object is deleted (it is a child of view).
    explicit CursorLock(QWidget *view);
    ~CursorLock() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void lock(QWidget *widget);
    QWidget *m_view;
    QCursor m_cursor;
};

} // namespace engine
