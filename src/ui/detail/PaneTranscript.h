#pragma once

#include "RecordingDetail.h"
#include "ui/core/ModelBinding.h"

#include <functional>
#include <optional>

namespace kalvoro::ui {

// The transcript a detail pane shows, followed for a view of it: the owner's
// `setTranscript` gets it when the pane is set, none when it is unset, and the new one after
// every change the pane reports; then the owner's `changed` says it follows another pane.
template <typename Owner>
class PaneTranscript
{
public:
    PaneTranscript(Owner *owner, void (Owner::*changed)()) : m_owner(owner), m_changed(changed), m_detail(owner) {}

    RecordingDetail *detail() const { return m_detail; }

    // False when this pane is followed already.
    bool follow(RecordingDetail *detail)
    {
        const bool changed = m_detail.follow(detail, [this](RecordingDetail &) {
            m_detail.connect(&RecordingDetail::transcriptChanged, [this] { pull(); });
        });
        if (!changed)
            return false;
        pull();
        Q_EMIT std::invoke(m_changed, m_owner);
        return true;
    }

private:
    void pull() { m_owner->setTranscript(m_detail ? m_detail->transcriptRecord() : std::nullopt); }

    Owner *m_owner;
    void (Owner::*m_changed)();
    ModelBinding<Owner, RecordingDetail> m_detail;
};

} // namespace kalvoro::ui
