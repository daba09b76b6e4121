#pragma once
// The macro store of one device: the places a macro can take (property blocks
// or memory slots), which of them the keys' records point to, and how room is
// made for a new macro. A place that another key points to is never touched.
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

class DeviceFunctions;

class MacroStore
{
public:
    static constexpr int MacroBytes = 200;

    struct Place
    {
        int number = 0;    // what a key's record holds: block or slot number
        int property = -1; // the property block, or -1 for a memory slot
        QString address;   // a slot's address as the definition writes it
    };

    // Records in property blocks point as "0x04,block,count,0x00" (at the
    // start of a generic record, behind a raw key record's seven bytes, or
    // behind a play header's eleven); records in slots as "0x04,0,slot,count"
    // at the start of the key's property.
    enum class Records { Blocks, Slots };

    // keyIndex: the property the record of the macro goes to (-1: none); the
    // place its present record points to may take the new macro.
    MacroStore(DeviceFunctions &functions, const QString &deviceKey, const QList<Place> &places, Records records,
               int keyIndex);

    // Stores the 200 tokens and answers the number of the place, or -1. The
    // first free place takes the macro; when none is free, the places no
    // record points to any more are cleared first, and the key's own place is
    // written over last. A place whose read failed is never taken for free:
    // the store then refuses, and a refused store leaves every place as it
    // was.
    int store(const QString &data);

    // Puts back what the last store wrote over or cleared (the key's record
    // could not be written after all).
    void undo();

private:
    struct Saved
    {
        int place;
        QString tokens;
    };

    int place(const QString &data);
    // The place's number, or below 0 when nothing was stored.
    int storeInFreePlace(const QString &data);
    bool bytesOf(int i, QString *tokens);
    bool change(int i, const QString *data);
    bool isEmpty(int i);
    bool isFree(int i);
    bool holdsMacro(int i);
    bool overlaps(int a, int b) const;
    bool overlapsAny(int i, const QSet<int> &numbers) const;
    void forget();
    bool write(int i, const QString &data);
    bool clear(int i);
    // Place numbers the records on the device point to, but the key's own.
    QSet<int> referencedByOthers(QSet<int> *own);
    void collectReferences(const QString &tokens, QSet<int> *into) const;

    DeviceFunctions &m_functions;
    QString m_deviceKey;
    QList<Place> m_places;
    QList<long> m_starts; // slot start addresses
    QSet<int> m_numbers;
    Records m_records;
    int m_keyIndex;
    QHash<int, bool> m_empty;       // place -> all its bytes zero, read once per round
    QHash<int, bool> m_holds;       // slot -> a macro begins there
    bool m_readFailed = false;
    QList<Saved> m_saved;           // each place's bytes before the store first changed it
};
