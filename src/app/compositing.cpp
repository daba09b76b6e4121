/*
 * Sets a process-wide backend, fixed once the first QQuickWindow exists.
 */
#include "app/compositing.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

void chooseSoftwareCompositing()
{
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
}
