#pragma once
// Plays the user at the next modal file dialog: types a path into its name
// field and accepts it, or cancels it when the path is empty. What the
// dialog showed is kept for the test to look at.
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QObject>
#include <QStringList>
#include <QTimer>

class FileDialogScript
{
public:
    explicit FileDialogScript(const QString &choose)
    {
        m_poll.setInterval(10);
        QObject::connect(&m_poll, &QTimer::timeout, [this, choose] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            m_poll.stop();
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            if (!choose.isEmpty()) {
                // Typed into the name field, as a user does: a selection in
                // the list waits for the folder to be read.
                if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    name->setText(choose);
                QMetaObject::invokeMethod(dialog, "accept");
            }
            // A dialog that did not take the path fails the case, not the run.
            if (dialog->isVisible())
                dialog->reject();
        });
        m_poll.start();
    }

    QString title;
    QStringList filters;

private:
    QTimer m_poll;
};
