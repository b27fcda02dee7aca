/*
 * Checks the text side of search: folding, turning typed text into a match expression, locating
 * matches and cutting snippets. Folding brings texts and queries to one spelling, so matching can
 * ignore case and "ё", while the ranges returned still point into the original text. Snippets
 * build on those ranges, shifted to fit the cut piece.
 */
#include "search/SearchText.h"

#include <gtest/gtest.h>

using namespace kalvoro::search;
using namespace Qt::StringLiterals;

// "й" also decomposes into a base letter and a combining mark, so dropping marks wholesale would
// wrongly turn it into "и".
TEST(SearchText, FoldsCaseAndYo)
{
    const struct
    {
        QString text;
        QString folded;
    } cases[] = {
        {u"Ёлка"_s, u"елка"_s},
        {u"ЁЖИК и ёж"_s, u"ежик и еж"_s},
        {u"Бюджет Q3, Budget"_s, u"бюджет q3, budget"_s},
        {u"е\u0308лка"_s, u"елка"_s}, // the dots as a combining mark
        {u"й"_s, u"й"_s},             // a letter of its own, never "и"
        {u""_s, u""_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fold(c.text), c.folded) << c.text.toStdString();
}

// Terms are folded and kept in typed order without repeats, so three spellings of "бюджет" give
// one term. Input without words gives an empty expression.
TEST(SearchText, QueryWordsBecomeQuotedPrefixes)
{
    // Whatever the user types, only words reach the expression, each quoted.
    const struct
    {
        QString typed;
        QStringList terms;
        QString expression;
    } cases[] = {
        {u"  Ёлка  "_s, {u"елка"_s}, u"\"елка\"*"_s},
        {u"foo\" OR bar* NEAR("_s, {u"foo"_s, u"or"_s, u"bar"_s, u"near"_s}, u"\"foo\"* \"or\"* \"bar\"* \"near\"*"_s},
        {u"бюджет, бюджет; Бюджет"_s, {u"бюджет"_s}, u"\"бюджет\"*"_s},
        {u"-^:() *"_s, {}, u""_s},
    };
    for (const auto &c : cases) {
        const SearchQuery query(c.typed);
        EXPECT_EQ(query.terms(), c.terms) << c.typed.toStdString();
        EXPECT_EQ(query.matchExpression(), c.expression) << c.typed.toStdString();
    }
    // A quote inside a term is doubled, so it cannot end the quoted string early.
    EXPECT_EQ(SearchQuery::matchExpression({u"a\"b"_s}), u"\"a\"\"b\"*"_s);
}

TEST(SearchText, MatchesWordPrefixesInTheOriginalText)
{
    const SearchQuery query(u"ёлк бюдж"_s);
    const QString text = u"Про Елку и БЮДЖЕТ, а не про бюро и ёлочку."_s;
    const QList<TextRange> found = query.matches(text);
    // "ёлочку" folds to "елочку", which does not start with "елк", and "бюро" does not start with
    // "бюдж". A range covers the whole word, not just the typed prefix.
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(text.mid(found[0].start, found[0].length), u"Елку"_s);
    EXPECT_EQ(text.mid(found[1].start, found[1].length), u"БЮДЖЕТ"_s);
    EXPECT_TRUE(SearchQuery(u"джет"_s).matches(text).isEmpty()); // the middle of a word is no prefix
}

TEST(SearchText, SnippetCutsAtWordsAroundTheFirstMatch)
{
    QString text;
    for (int i = 0; i < 40; ++i)
        text += u"слово%1 "_s.arg(i);
    // The words before take 310 characters (10 of 7 and 30 of 8, spaces included), far over the
    // limit of 80, so both ends get cut.
    text += u"Бюджет на квартал "_s;
    for (int i = 40; i < 80; ++i)
        text += u"слово%1 "_s.arg(i);

    QList<TextRange> ranges;
    const QString piece = snippet(text, SearchQuery(u"бюджет"_s), 80, &ranges);
    EXPECT_TRUE(piece.startsWith(u'…'));
    EXPECT_TRUE(piece.endsWith(u'…'));
    EXPECT_LE(piece.size(), 100);
    ASSERT_EQ(ranges.size(), 1);
    EXPECT_EQ(piece.mid(ranges[0].start, ranges[0].length), u"Бюджет"_s);
    // No word is cut: each piece between the ellipses is made of whole "словоN".
    EXPECT_TRUE(piece.mid(1, 5) == u"слово"_s) << piece.toStdString();

    const QString shortText = u"Короткий бюджет"_s;
    // Text within the limit comes back unchanged, without ellipses.
    EXPECT_EQ(snippet(shortText, SearchQuery(u"бюдж"_s), 80, &ranges), shortText);
    ASSERT_EQ(ranges.size(), 1);
    // "Короткий" and the space take 9 characters, and "бюджет" has 6. The range from the previous
    // call is replaced, not added to.
    EXPECT_EQ(ranges[0], (TextRange{9, 6}));
}
