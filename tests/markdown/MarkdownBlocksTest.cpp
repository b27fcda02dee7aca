/*
 * Pins down how a summary becomes blocks, how a line becomes styled runs and how runs become HTML.
 * The table at the top covers whole lines; the tests after it call the inline parser directly, and
 * some pass its runs on to the rich text writer. Links and markup get the most attention, because
 * a summary's text must not decide what is opened or which tags are shown.
 */
#include "markdown/MarkdownBlocks.h"

#include <gtest/gtest.h>

using namespace kalvoro::MarkdownBlocks;
using namespace Qt::StringLiterals;
using Kind = Block::Kind;

namespace {

struct BlocksCase
{
    // Becomes the end of the test's name, where googletest takes only letters, digits and
    // underscores, and it must be unique in the table.
    const char *name;
    QString markdown;
    QList<Block> expected;
};

class BlocksTest : public ::testing::TestWithParam<BlocksCase>
{};

TEST_P(BlocksTest, LinesBecomeTheirBlocks)
{
    EXPECT_EQ(blocks(GetParam().markdown), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BlocksTest,
    ::testing::Values(
        BlocksCase{"HeadingWithSpace", u"## x"_s, {{Kind::heading, u"x"_s}}},
        BlocksCase{"HeadingWithoutSpace", u"#x"_s, {{Kind::heading, u"x"_s}}},
        BlocksCase{"HeadingOfOnlyHashes", u"###"_s, {{Kind::heading, u""_s}}},
        BlocksCase{"HeadingKeepsInlineMarks", u"# **Итоги**  "_s, {{Kind::heading, u"**Итоги**"_s}}},
        BlocksCase{"OpenTask", u"- [ ] позвонить"_s, {{Kind::task, u"позвонить"_s, false}}},
        BlocksCase{"TickedTask", u"- [x] позвонить"_s, {{Kind::task, u"позвонить"_s, true}}},
        BlocksCase{"UpperCaseXIsABullet", u"- [X] позвонить"_s, {{Kind::bullet, u"[X] позвонить"_s}}},
        BlocksCase{"AsteriskOpenTask", u"* [ ] a"_s, {{Kind::task, u"a"_s, false}}},
        BlocksCase{"AsteriskTickIsABullet", u"* [x] a"_s, {{Kind::bullet, u"[x] a"_s}}},
        BlocksCase{"TaskRestIsNotTrimmedAgain", u"- [ ]  two spaces"_s, {{Kind::task, u" two spaces"_s, false}}},
        BlocksCase{"IndentedAsteriskIsABullet", u"    * пункт"_s, {{Kind::bullet, u"пункт"_s}}},
        BlocksCase{"TabIndentedDash", u"\t- пункт\t"_s, {{Kind::bullet, u"пункт"_s}}},
        BlocksCase{"DashWithoutSpaceIsAParagraph", u"-x"_s, {{Kind::paragraph, u"-x"_s}}},
        BlocksCase{"BlankLinesVanish", u"a\n\n\nb\n"_s, {{Kind::paragraph, u"a"_s}, {Kind::paragraph, u"b"_s}}},
        BlocksCase{"SpacesOnlyLineIsAnEmptyParagraph",
                   u"a\n   \nb"_s,
                   {{Kind::paragraph, u"a"_s}, {Kind::paragraph, u""_s}, {Kind::paragraph, u"b"_s}}},
        BlocksCase{"CarriageReturnsAreDropped", u"# a\r\n- b\r\n"_s, {{Kind::heading, u"a"_s}, {Kind::bullet, u"b"_s}}},
        BlocksCase{"Empty", u""_s, {}}),
    [](const auto &p) { return std::string(p.param.name); });

// Joins the text of the runs, so a test can check what the reader sees without depending on where
// the styling splits it.
QString plain(const QList<TextRun> &runs)
{
    QString out;
    for (const TextRun &run : runs)
        out += run.text;
    return out;
}

TEST(InlineRuns, StrongEmphasisCodeAndLinksAreStyled)
{
    const QList<TextRun> runs = inlineRuns(u"**жирно** и *курсив*, `код`, [сайт](https://example.org/a?b=1)"_s, {});
    ASSERT_EQ(plain(runs), u"жирно и курсив, код, сайт"_s);
    EXPECT_TRUE(runs[0].strong);
    EXPECT_EQ(runs[0].text, u"жирно"_s);
    const auto find = [&](const QString &text) {
        // The iterator is used without a check for the end, so the text asked for must be exactly
        // one whole run.
        return *std::find_if(runs.begin(), runs.end(), [&](const TextRun &r) { return r.text == text; });
    };
    EXPECT_TRUE(find(u"курсив"_s).emphasis);
    EXPECT_TRUE(find(u"код"_s).code);
    EXPECT_EQ(find(u"сайт"_s).link, u"https://example.org/a?b=1"_s);
}

TEST(InlineRuns, OnlyLinksTheAppOpensBecomeLinks)
{
    const struct
    {
        QString markdown;
        QString link; // empty: shown as text
    } rows[] = {
        {u"[x](https://e.org/a?b=1)"_s, u"https://e.org/a?b=1"_s},
        {u"[x](tg://resolve?domain=kalvoro)"_s, u"tg://resolve?domain=kalvoro"_s},
        {u"www.example.org"_s, u"https://www.example.org"_s},
        // A mail link opens the address only: a query could attach files or prepare a text.
        {u"[x](mailto:a@b.c)"_s, u"mailto:a@b.c"_s},
        {u"[x](mailto:a@b.c?attach=/etc/passwd&body=hi)"_s, u"mailto:a@b.c"_s},
        {u"[x](mailto:?to=a@b.c)"_s, QString()},
        {u"[x](http://e.org/)"_s, QString()},
        {u"[x](http://127.0.0.1:8080/)"_s, QString()},
        {u"[x](file:///etc/passwd)"_s, QString()},
        {u"[x](javascript:alert(1))"_s, QString()},
        {u"[x](kalvoro-custom:run)"_s, QString()},
        {u"[x](/etc/passwd)"_s, QString()},
        {u"[x](--manual)"_s, QString()},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.markdown.toStdString());
        // value(0) gives a default run when the list is empty, instead of reading past its end.
        EXPECT_EQ(inlineRuns(row.markdown, {}).value(0).link, row.link);
    }
}

TEST(InlineRuns, MarkupInTheSummaryIsShownAsText)
{
    const QList<TextRun> runs = inlineRuns(u"<b>не жирно</b> &amp; <script>x</script>"_s, {});
    // The entity is decoded to a plain "&", while the tags stay as literal characters. Escaping
    // happens only when the HTML is written.
    EXPECT_EQ(plain(runs), u"<b>не жирно</b> & <script>x</script>"_s);
    const QString html = richText(runs, {}, {Qt::blue});
    EXPECT_FALSE(html.contains(u"<b>"_s));
    EXPECT_FALSE(html.contains(u"<script>"_s));
    EXPECT_TRUE(html.contains(u"&lt;script&gt;"_s));
}

TEST(InlineRuns, ALinkTargetCannotBreakOutOfItsAttribute)
{
    // The target holds a double quote and a ">", which would close the attribute and the tag if
    // they were copied into the HTML as they are.
    const QString html = richText(inlineRuns(uR"([x](https://e.org/"><img src=y>))"_s, {}), {}, {Qt::blue});
    EXPECT_FALSE(html.contains(u"<img"_s));
}

TEST(InlineRuns, SpeakerNamesAreColouredAndLaterSpeakersWin)
{
    // "Анна" first, then "Анна-Мария": every "Анна" is the first speaker's until the longer
    // label recolours its own occurrences.
    const QList<Highlight> highlights = {{u"Анна"_s, Qt::red}, {u"Анна-Мария"_s, Qt::green}, {u""_s, Qt::blue}};
    // The first name also matches inside "Анна-Мария", and there the second takes the whole label
    // over, so no piece of it stays with speaker 0. The empty third name matches nothing.
    const QList<TextRun> runs = inlineRuns(u"Анна и Анна-Мария, **Анна**"_s, highlights);
    QList<std::pair<QString, int>> pieces;
    for (const TextRun &run : runs)
        pieces.append({run.text, run.speaker});
    const QList<std::pair<QString, int>> expected = {
        {u"Анна"_s, 0}, {u" и "_s, -1}, {u"Анна-Мария"_s, 1}, {u", "_s, -1}, {u"Анна"_s, 0}};
    EXPECT_EQ(pieces, expected);
    EXPECT_TRUE(runs.last().strong);

    const QString html = richText(runs, highlights, {Qt::blue});
    // The colour is the speaker's own highlight, red here, and not the blue passed for the style.
    EXPECT_TRUE(html.contains(u"color:#ff0000; font-weight:600; font-size:13px\">Анна</span>"_s)) << html.toStdString();
    EXPECT_TRUE(html.contains(u"color:#00ff00; font-weight:600; font-size:13px\">Анна-Мария</span>"_s));
}

TEST(InlineRuns, OccurrencesDoNotOverlap)
{
    // The first match takes positions 0 and 1 and the search goes on at 2, where a single "a" is
    // left. An overlapping match at 1 would have coloured all three letters.
    const QList<TextRun> runs = inlineRuns(u"aaa"_s, {{u"aa"_s, Qt::red}});
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].text, u"aa"_s);
    EXPECT_EQ(runs[0].speaker, 0);
    EXPECT_EQ(runs[1].speaker, -1);
}

TEST(InlineRuns, AnEmptyLineHasNoRuns)
{
    // Empty lines do reach the inline parser: "###" and a line of spaces both give a block without
    // text. The result must be no runs at all, not one empty run.
    EXPECT_TRUE(inlineRuns(u""_s, {{u""_s, Qt::red}}).isEmpty());
}

} // namespace
