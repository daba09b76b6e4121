/*
 * Declares a menu model that fills a QMenu it is handed and wraps submenus in further models of
 * the same kind.
 */
#pragma once
// The client's context menu model over a QMenu. Internal to the engine layer.
#include "engine/browser.h"

#include <QHash>
#include <QList>

class QAction;
class QActionGroup;
class QMenu;

namespace engine {

class QMenuModel : public MenuModel
{
public:
    explicit QMenuModel(QMenu *menu) : m_menu(menu) {}
    ~QMenuModel() override;
    int GetCount() const override;
    void Clear() override;
    void AddSeparator() override;
    void AddItem(int id, const QString &label) override;
    void AddCheckItem(int id, const QString &label) override;
    void AddRadioItem(int id, const QString &label, int group) override;
    MenuModel *AddSubMenu(int id, const QString &label) override;
    void SetChecked(int id, bool checked) override;

private:
    static QAction *find(QMenu *menu, int id);
    QMenu *m_menu;
    // Owned and deleted with this model, so a pointer from AddSubMenu must not outlive it.
    QList<QMenuModel *> m_subs;
    // Groups are per model: the same number in a submenu is another group.
    QHash<int, QActionGroup *> m_groups;
};

} // namespace engine
