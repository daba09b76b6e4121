#pragma once
// The platform application: a QApplication that owns the native event filter
// through which the frameless main window sees its raw window-system events.
#include <QApplication>

class PsApplication : public QApplication
{
    Q_OBJECT
public:
    PsApplication(int &argc, char **argv);
    ~PsApplication() override;

    // Installs a fresh filter, replacing any earlier one.
    void installPsEventFilter();
};
