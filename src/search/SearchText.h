#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace kalvoro::search {

// The form both the index and a query see: case folded, "ё" read as "е" (a Russian text may
// or may not write the dots), a combining diaeresis after "е" dropped likewise. Word
// boundaries and every other character stay where they were.
QString fold(QStringView text);

// A word character as the index's tokenizer counts it: letters and digits of any script.
bool isWordChar(QChar c);

// A span of the original text.
struct TextRange
{
    qsizetype start = 0;
    qsizetype length = 0;
    bool operator==(const TextRange &) const = default;
};

// What the user typed, as words to look for. Every word matches words of the text that
// start with it, in either case and with "ё" or "е".
class SearchQuery
{
public:
    SearchQuery() = default;
    explicit SearchQuery(QStringView typed);

    bool isEmpty() const { return m_terms.isEmpty(); }
    // The folded words, each once, in the order typed.
    const QStringList &terms() const { return m_terms; }

    // The full-text expression for the words: each one a quoted string with the prefix
    // mark, so nothing the user types is read as the expression language's syntax. Empty
    // for an empty query.
    static QString matchExpression(const QStringList &terms);
    QString matchExpression() const { return matchExpression(m_terms); }

    // The words of `text` that some term starts, in the order of the text. `found`, when
    // given, receives a bit for each term (in the order of `terms`, the first 32) that matched.
    QList<TextRange> matches(QStringView text, quint32 *found = nullptr) const;
    // The `found` of a text in which every term matched.
    quint32 allTerms() const;

private:
    QStringList m_terms;
};

// A short piece of `text` around its first match: at most about `width` characters, cut at
// word boundaries, with "…" where something was left out; `ranges` receives the matches
// inside the piece, relative to it.
QString snippet(QStringView text, const SearchQuery &query, qsizetype width, QList<TextRange> *ranges);

} // namespace kalvoro::search
