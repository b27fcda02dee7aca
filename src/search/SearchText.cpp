#include "SearchText.h"

namespace kalvoro::search {

namespace {

constexpr char16_t smallYo = u'\u0451';
constexpr char16_t smallYe = u'\u0435';
constexpr char16_t combiningDiaeresis = u'\u0308';

// Words of `text` as ranges, in order.
template <typename Visit>
void forEachWord(QStringView text, Visit visit)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && !isWordChar(text[i]))
            ++i;
        const qsizetype start = i;
        while (i < n && isWordChar(text[i]))
            ++i;
        if (i > start)
            visit(TextRange{start, i - start});
    }
}

} // namespace

bool isWordChar(QChar c)
{
    // The index's tokenizer is told the same classes (letters, digits, private use, marks
    // that sit on a letter), so highlighting finds exactly the words the index found.
    switch (c.category()) {
    case QChar::Mark_NonSpacing:
    case QChar::Other_PrivateUse:
        return true;
    default:
        return c.isLetterOrNumber();
    }
}

QString fold(QStringView text)
{
    QString folded = text.toString().toCaseFolded();
    // In place: the common case (no "ё" at all) costs one pass and no allocation.
    qsizetype out = 0;
    const qsizetype n = folded.size();
    QChar *data = folded.data();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = data[i].unicode();
        if (c == smallYo) {
            data[out++] = QChar(smallYe);
        } else if (c == combiningDiaeresis && out > 0 && data[out - 1].unicode() == smallYe) {
            continue;
        } else {
            data[out++] = data[i];
        }
    }
    folded.truncate(out);
    return folded;
}

SearchQuery::SearchQuery(QStringView typed)
{
    const QString folded = fold(typed);
    forEachWord(folded, [this, &folded](TextRange word) {
        const QString term = folded.mid(word.start, word.length);
        if (!m_terms.contains(term))
            m_terms.append(term);
    });
}

QString SearchQuery::matchExpression(const QStringList &terms)
{
    QStringList parts;
    parts.reserve(terms.size());
    for (const QString &term : terms) {
        // A term holds only word characters, but quoting is what keeps the expression safe,
        // so it does not rely on that: an inner quote is doubled as the syntax requires.
        QString quoted = term;
        quoted.replace(u'"', QStringLiteral("\"\""));
        parts.append(u'"' + quoted + QStringLiteral("\"*"));
    }
    return parts.join(u' ');
}

QList<TextRange> SearchQuery::matches(QStringView text, quint32 *found) const
{
    QList<TextRange> ranges;
    if (found)
        *found = 0;
    if (m_terms.isEmpty())
        return ranges;
    forEachWord(text, [this, &text, &ranges, found](TextRange word) {
        const QString folded = fold(text.mid(word.start, word.length));
        bool matched = false;
        for (qsizetype i = 0; i < m_terms.size(); ++i) {
            if (folded.startsWith(m_terms[i])) {
                matched = true;
                if (found && i < 32)
                    *found |= quint32(1) << i;
            }
        }
        if (matched)
            ranges.append(word);
    });
    return ranges;
}

quint32 SearchQuery::allTerms() const
{
    return m_terms.size() >= 32 ? ~quint32(0) : (quint32(1) << m_terms.size()) - 1;
}

QString snippet(QStringView text, const SearchQuery &query, qsizetype width, QList<TextRange> *ranges)
{
    const QList<TextRange> all = query.matches(text);
    qsizetype from = 0;
    qsizetype to = text.size();
    if (text.size() > width) {
        const qsizetype anchor = all.isEmpty() ? 0 : all.first().start;
        // A little context before the first match, the rest after it.
        from = std::max<qsizetype>(0, anchor - width / 4);
        to = std::min(text.size(), from + width);
        if (to == text.size())
            from = std::max<qsizetype>(0, to - width);
        // Whole words only: move the cuts outwards to the nearest boundary within reach.
        while (from > 0 && isWordChar(text[from - 1]) && isWordChar(text[from]))
            --from;
        while (to < text.size() && isWordChar(text[to - 1]) && isWordChar(text[to]))
            ++to;
    }
    // Leading and trailing white space of the piece is dropped too.
    while (from < to && text[from].isSpace())
        ++from;
    while (to > from && text[to - 1].isSpace())
        --to;

    QString piece;
    qsizetype shift = 0;
    if (from > 0) {
        piece += u'…';
        shift = 1;
    }
    piece += text.mid(from, to - from);
    if (to < text.size())
        piece += u'…';
    if (ranges) {
        ranges->clear();
        for (const TextRange &r : all)
            if (r.start >= from && r.start + r.length <= to)
                ranges->append({r.start - from + shift, r.length});
    }
    return piece;
}

} // namespace kalvoro::search
