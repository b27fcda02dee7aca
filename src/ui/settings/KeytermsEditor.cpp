/*
 * Edits a list of terms that the service holds. load() fetches it through a coroutine, add() and
 * remove() build a complete new list from m_terms and hand it to save(), and m_terms changes only
 * when the service answers. Both coroutines can outlive the editor, so they check a guarded
 * pointer after waiting. Failed saves end up in the error text, failed loads stay silent.
 */
#include "KeytermsEditor.h"

#include "server/ServerError.h"
#include "server/UserFacingError.h"

using namespace Qt::StringLiterals;

namespace kalvoro::ui {

namespace {

// Strips spaces and tabs at both ends and leaves other characters, line breaks included, in place.
QString trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Rethrows the stored exception to sort it by type: a ServerError brings its own description,
// anything else gets the title the model chooses for it.
QString describe(const std::exception_ptr &failure, const AppModel &model)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ServerError &e) {
        return e.errorDescription();
    } catch (...) {
        return model.userFacing(failure).title;
    }
}

} // namespace

QStringList KeytermList::split(const QString &draft)
{
    QStringList out;
    // "alpha, , beta gamma," gives "alpha" and "beta gamma": SkipEmptyParts drops the piece after
    // the last comma, and the test below drops the blank one.
    for (const QString &piece : draft.split(u',', Qt::SkipEmptyParts)) {
        const QString term = trimmed(piece);
        if (!term.isEmpty())
            out << term;
    }
    return out;
}

QStringList KeytermList::without(const QStringList &terms, const QString &term)
{
    QStringList out;
    for (const QString &t : terms)
        if (t != term)
            out << t;
    return out;
}

KeytermsEditor::KeytermsEditor(QObject *parent) : QObject(parent) {}

void KeytermsEditor::setAppModel(AppModel *model)
{
    const bool changed = m_model.follow(model, [this](AppModel &) {
        // A change of sign-in also changes signedIn, which shares the appModelChanged notifier,
        // and may make the first load possible.
        m_model.connect(&AppModel::authChanged, [this] {
            Q_EMIT appModelChanged();
            load();
        });
    });
    if (changed)
        Q_EMIT appModelChanged();
}

bool KeytermsEditor::signedIn() const
{
    return m_model && m_model->auth().kind == AuthState::signedIn;
}

void KeytermsEditor::setDraft(const QString &draft)
{
    if (draft == m_draft)
        return;
    m_draft = draft;
    Q_EMIT draftChanged();
}

bool KeytermsEditor::canAdd() const
{
    return !trimmed(m_draft).isEmpty();
}

void KeytermsEditor::setError(const QString &error)
{
    if (error == m_error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void KeytermsEditor::load()
{
    // m_loading keeps a second call from starting another request while the first is still
    // waiting.
    if (!signedIn() || m_loaded || m_loading)
        return;
    fetch();
}

QCoro::Task<void> KeytermsEditor::fetch()
{
    // Lives in the coroutine's own frame, so it can still be tested after the editor is gone.
    QPointer<KeytermsEditor> self(this);
    m_loading = true;
    try {
        const QList<QString> stored = co_await m_model->api().keyterms();
        if (!self)
            co_return;
        m_terms = stored;
        // Set before the signal, because the loaded property is also announced by termsChanged().
        m_loaded = true;
        Q_EMIT termsChanged();
    } catch (...) {
        // Left as it is: the next showing of the tab or sign-in tries again.
    }
    // Cleared after success and failure alike; after a failure m_loaded is still false, so load()
    // may try again.
    if (self)
        m_loading = false;
}

void KeytermsEditor::add()
{
    const QStringList pieces = KeytermList::split(m_draft);
    if (pieces.isEmpty())
        return;
    // The new terms go at the end of a copy; m_terms waits for the answer.
    save(m_terms + pieces);
    setDraft(QString());
}

void KeytermsEditor::remove(const QString &term)
{
    save(KeytermList::without(m_terms, term));
}

// Takes the list by value so that it stays alive in the coroutine while the request runs.
QCoro::Task<void> KeytermsEditor::save(QStringList terms)
{
    QPointer<KeytermsEditor> self(this);
    if (!m_model)
        co_return;
    try {
        const QList<QString> stored = co_await m_model->api().setKeyterms(std::move(terms));
        if (!self)
            co_return;
        // The answer replaces the list, so whatever the service altered in it is shown.
        m_terms = stored;
        Q_EMIT termsChanged();
        setError(QString());
    } catch (...) {
        // The model is checked again because it may have gone during the wait, and describe()
        // needs it.
        if (!self || !m_model)
            co_return;
        setError(describe(std::current_exception(), *m_model));
    }
    Q_EMIT saved();
}

} // namespace kalvoro::ui
