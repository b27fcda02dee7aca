#pragma once

#include "app/AppModel.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <initializer_list>
#include <utility>

namespace kalvoro::ui {

// What an adapter follows (the application model, or a pane), with every connection the
// adapter made to it or to objects it owns. Following another one drops those connections
// first, so an adapter handed a new model never hears the old one; one destroyed before the
// adapter reads as none. Reads like a pointer to what it follows.
template <typename Owner, typename Source = AppModel>
class ModelBinding
{
public:
    explicit ModelBinding(Owner *owner) : m_owner(owner) {}
    ModelBinding(const ModelBinding &) = delete;
    ModelBinding &operator=(const ModelBinding &) = delete;
    // None of the owner's slots runs once its members are gone.
    ~ModelBinding() { drop(); }

    Source *data() const { return m_source.data(); }
    operator Source *() const { return m_source.data(); }
    Source *operator->() const { return m_source.data(); }
    Source &operator*() const { return *m_source; }

    // Follows `source` unless it already does: drops the connections to the one before, then
    // `attach(*source)` makes the new ones (not called for none). False when nothing changed,
    // so the caller neither refreshes nor announces.
    template <typename Attach>
    bool follow(Source *source, Attach &&attach)
    {
        if (m_source == source)
            return false;
        drop();
        m_source = source;
        if (m_source)
            std::forward<Attach>(attach)(*m_source);
        return true;
    }
    bool follow(Source *source)
    {
        return follow(source, [](Source &) {});
    }

    // `signal` of `sender` (what is followed or an object it owns) to a slot of the owner, or
    // to a function run in the owner's context, until the next follow.
    template <typename Sender, typename Signal, typename Slot>
    void connect(const Sender *sender, Signal signal, Slot &&slot)
    {
        m_connections.push_back(QObject::connect(sender, signal, m_owner, std::forward<Slot>(slot)));
    }
    template <typename Signal, typename Slot>
    void connect(Signal signal, Slot &&slot)
    {
        connect(m_source.data(), signal, std::forward<Slot>(slot));
    }
    // Several signals of what is followed to one slot.
    template <typename Slot>
    void connect(std::initializer_list<void (Source::*)()> signals, const Slot &slot)
    {
        for (auto signal : signals)
            connect(m_source.data(), signal, slot);
    }

private:
    void drop()
    {
        for (const QMetaObject::Connection &connection : std::as_const(m_connections))
            QObject::disconnect(connection);
        m_connections.clear();
    }

    Owner *m_owner;
    QPointer<Source> m_source;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace kalvoro::ui
