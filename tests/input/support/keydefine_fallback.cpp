/*
 * Answers a key definition lookup straight from the given table.
 */
#include "core/keydefinetable.h"

QString keyDefineValueIn(const KeyDefineTable &table, const QString &name) { return table.value(name); }
