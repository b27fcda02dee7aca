#pragma once

#include "app/AppModel.h"

namespace kalvoro::test {

// Puts a model straight into a state that its own rules (sign-in, sync passes, uploads,
// finalisation, failures) would otherwise reach, so a suite or a benchmark can show a screen
// or a status without playing the whole road there. The model keeps these setters private;
// this is the one way past them.
class AppModelHarness
{
public:
    explicit AppModelHarness(AppModel &model) : m_model(model) {}

    void setAuth(const AuthState &auth) { m_model.setAuth(auth); }
    void setMe(const std::optional<User> &me) { m_model.setMe(me); }
    void setUploading(const QSet<QString> &uploading) { m_model.setUploading(uploading); }
    void setRemote(const QHash<QString, TranscriptListItem> &remote) { m_model.setRemote(remote); }
    void setTranscripts(const QHash<QString, Transcript> &transcripts) { m_model.setTranscripts(transcripts); }
    void setFinalizing(const QSet<QString> &finalizing) { m_model.setFinalizing(finalizing); }
    void setProblem(const std::optional<UserFacingError> &problem) { m_model.setProblem(problem); }

private:
    AppModel &m_model;
};

} // namespace kalvoro::test
