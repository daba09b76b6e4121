/*
 * Builds a Qt menu from ids and labels, keeping an item's id in its action's data so that
 * SetChecked can find the action again, in submenus too.
 */
#include "engine/menumodel.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

namespace engine {

QMenuModel::~QMenuModel()
{
    // Only the wrappers are deleted here; the QMenu objects stay with Qt's parent ownership.
    qDeleteAll(m_subs);
}

int QMenuModel::GetCount() const
{
    return m_menu->actions().size();
}

void QMenuModel::Clear()
{
    m_menu->clear();
}

void QMenuModel::AddSeparator()
{
    m_menu->addSeparator();
}

void QMenuModel::AddItem(int id, const QString &label)
{
    m_menu->addAction(label)->setData(id);
}

void QMenuModel::AddCheckItem(int id, const QString &label)
{
    QAction *a = m_menu->addAction(label);
    a->setData(id);
    a->setCheckable(true);
}

void QMenuModel::AddRadioItem(int id, const QString &label, int group)
{
    // A reference into the hash, so the group created below is stored for the next item with the
    // same number.
    QActionGroup *&g = m_groups[group];
    if (!g)
        g = new QActionGroup(m_menu);
    QAction *a = m_menu->addAction(label);
    a->setData(id);
    a->setCheckable(true);
    g->addAction(a);
}

MenuModel *QMenuModel::AddSubMenu(int id, const QString &label)
{
    QMenu *sub = m_menu->addMenu(label);
    sub->menuAction()->setData(id);
    m_subs.append(new QMenuModel(sub));
    return m_subs.last();
}

void QMenuModel::SetChecked(int id, bool checked)
{
    if (QAction *a = find(m_menu, id))
        a->setChecked(checked);
}

QAction *QMenuModel::find(QMenu *menu, int id)
{
    for (QAction *a : menu->actions()) {
        // Separators carry no data, and an invalid value reads as 0, so without isValid() id 0
        // would match one.
        if (a->data().isValid() && a->data().toInt() == id)
            return a;
        if (a->menu())
            if (QAction *s = find(a->menu(), id))
                return s;
    }
    return nullptr;
}

} // namespace engine
