// The search field of the library window against the real model, its index file and a
// scripted loopback service holding the transcripts.

#include "app/AppModel.h"
#include "app/ModelHarness.h"
#include "library/LibraryStore.h"
#include "support/EventLoop.h"
#include "support/LoopbackHttpServer.h"
#include "ui/QmlModules.h"
#include "ui/ScriptedService.h"
#include "ui/WindowHelpers.h"
#include "ui/library/RecordingSearch.h"
#include "json/JsonSchema.h"

#include <QAbstractItemModel>
#include <QKeyEvent>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Builds a library on disk, its transcripts on a loopback service and the window over both. A test
// calls add() and serve() first and open() last, because open() starts the model and waits until
// it has as many transcripts as were served.
class LibrarySearchTest : public ::testing::Test
{
protected:
    LoopbackHttpServer server;
    ModelHarness harness;
    // Guards served: serve() appends to it while the list handler may be reading it for a request.
    std::mutex mutex;
    QList<Transcript> served;
    AppModel *model = nullptr;
    // Declared after the harness, so it is destroyed before it: the QML objects go while the model
    // they are bound to still exists.
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
    // The model behind the recording list, taken from the view in open(). Reading rows here avoids
    // depending on which delegates exist.
    QAbstractItemModel *listed = nullptr;

    LibrarySearchTest()
    {
        harness.useServer(server.url("/v1"));
        server.on("GET", "/v1/me", [](const RecordedRequest &) { return approvedUser(); });
        // The handler reads served on each request, so transcripts added after the constructor are
        // still in the answer.
        server.on("GET", "/v1/transcripts", [this](const RecordedRequest &) {
            std::lock_guard lock(mutex);
            return transcriptList(served);
        });
    }

    // A done transcript of `recording` with these segment texts, ten seconds each.
    void serve(const Recording &recording, const QString &id, const QStringList &texts)
    {
        Transcript t;
        t.id = id;
        t.title = recording.title;
        t.status = TranscriptStatus::done;
        t.startedAt = recording.startedAt;
        t.createdAt = recording.startedAt;
        // Ties the transcript to the local recording; the service's own id is a different one.
        t.clientRecordingId = recording.id;
        t.speakers = {{u"s1"_s, u"Вы"_s, true}};
        // Segment i runs from 10·i to 10·(i+1) seconds, so segment 150 starts at 1500 s.
        for (qsizetype i = 0; i < texts.size(); ++i)
            t.segments.append({u"s1"_s, 10.0 * double(i), 10.0 * double(i + 1), texts[i]});
        {
            std::lock_guard lock(mutex);
            served.append(t);
        }
        // The transcript is captured by value, because the handler is called long after the local
        // variable is gone.
        server.on("GET", "/v1/transcripts/" + id.toStdString(),
                  [t](const RecordedRequest &) { return ScriptedResponse::json(str(json::encode(t))); });
    }

    Recording add(const QString &title, int minutesAgo)
    {
        // Writes through a store of its own into the harness's library folder, so the recording is
        // on disk before the model starts.
        LibraryStore store(harness.libraryRoot());
        // The age decides the place in the list, which runs newest first: 10 minutes ago stands
        // above 30 minutes ago.
        Recording r = store.create(title, QDateTime::currentDateTimeUtc().addSecs(-60LL * minutesAgo));
        r.duration = 600;
        store.save(r);
        return r;
    }

    void open()
    {
        // The tokens must be in place before the model starts, as they name the service it is to
        // ask.
        harness.writeTokens(server.url("/v1"));
        model = &harness.start();
        ASSERT_TRUE(waitUntil([&] { return model->transcripts().size() == served.size(); }));
        // The index has to be finished before the first search, or a query could miss transcripts
        // that have already arrived.
        model->search().waitForIdle();

        addModuleImportPath(engine);
        // appModel is a required property of the window, so it has to be handed over before the
        // QML is loaded.
        engine.setInitialProperties({{u"appModel"_s, QVariant::fromValue(model)}});
        engine.loadData(R"(
            import QtQuick
            import QtQuick.Controls.Basic
            import Kalvoro.Core
            import Kalvoro.Theme
            import Kalvoro.Library
            ApplicationWindow {
                id: window
                required property AppModel appModel
                width: 1200
                height: 700
                visible: true
                color: Theme.surface
                LibraryView {
                    anchors.fill: parent
                    appModel: window.appModel
                }
            })");
        ASSERT_EQ(engine.rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        ASSERT_TRUE(window);
        // Key shortcuts and active focus work in an active window, so being shown is not enough
        // here.
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        listed = findVisible(window, u"recordingList"_s)->property("model").value<QAbstractItemModel *>();
        ASSERT_TRUE(listed);
    }

    void type(const QString &text)
    {
        // Each character goes as a key event with key code 0 and the character as its text, which
        // lets Cyrillic be typed whatever the keyboard layout.
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(window, &press);
            QCoreApplication::sendEvent(window, &release);
        }
    }

    // The titles listed once the lookup for the field's text has answered.
    QStringList titlesAfterSearch()
    {
        // Waits for the model to drop its searching flag, then lets the event loop run a little
        // longer so the view can follow the changed rows.
        waitUntil([&] { return !listed->property("searching").toBool(); });
        spin(50ms);
        return column("title");
    }

    // One role of every listed row, top to bottom. (Rows that left the list stay in the
    // view's pool of delegates, hidden from drawing but not from the item tree.)
    QStringList column(const QByteArray &role)
    {
        // roleNames() maps numbers to names, so key() looks the role's number up backwards.
        const int r = listed->roleNames().key(role);
        QStringList out;
        for (int row = 0; row < listed->rowCount(); ++row)
            out << listed->index(row, 0).data(r).toString();
        return out;
    }

    QStringList snippets()
    {
        // Rows without a snippet are dropped, so the result can be shorter than the list of titles
        // and does not line up with it by index.
        QStringList out = column("snippet");
        out.removeAll(QString());
        return out;
    }

    // The snippet label drawn under the row of this title.
    QString shownSnippet(const QString &title)
    {
        QList<QQuickItem *> rows;
        collect(findVisible(window, u"recordingList"_s), u"recordingRow"_s, rows);
        // Compares titles on the delegates themselves. A row with no snippet label gives an empty
        // string, while a missing row gives "<no row>", so the two cannot be confused.
        for (QQuickItem *row : rows) {
            if (row->property("title").toString() != title)
                continue;
            QList<QQuickItem *> labels;
            collect(row, u"snippet"_s, labels);
            return labels.isEmpty() ? QString() : labels.first()->property("text").toString();
        }
        return u"<no row>"_s;
    }
};

} // namespace

// Types queries one after another into the same field and compares the rows, the snippets and the
// "no results" item each time. It then checks that Escape undoes the search and that a rename
// reaches an active one.
TEST_F(LibrarySearchTest, TheFieldFiltersByTitleTranscriptAndSummaryWithTheMatchUnderTheRow)
{
    const Recording plan = add(u"Планёрка отдела"_s, 30);
    const Recording retro = add(u"Ретро спринта"_s, 20);
    const Recording call = add(u"Звонок с клиентом"_s, 10);
    serve(plan, u"t1"_s, {u"Доброе утро."_s, u"Сначала обсудим БЮДЖЕТ на квартал и найм."_s});
    serve(retro, u"t2"_s, {u"Что пошло не так: бюджетирование опять опоздало."_s});
    serve(call, u"t3"_s, {u"Клиент просит новую ёлку к празднику."_s});
    open();

    int resets = 0;
    // Counts model resets from before the first search to after Escape. A reset would make the
    // view rebuild its rows instead of adding and removing single ones.
    QObject::connect(listed, &QAbstractItemModel::modelAboutToBeReset, [&] { ++resets; });

    // Ctrl+F reaches the field from anywhere in the window.
    QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
    QQuickItem *field = findVisible(window, u"searchField"_s);
    ASSERT_TRUE(field);
    ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }));
    EXPECT_EQ(field->property("placeholderText").toString(), u"Поиск по записям"_s);

    // Matching ignores case and treats ё as е, so "ЕЛКУ" finds "ёлку". Words may match in
    // different places: "планерка бюджет" takes the first from the title and the second from the
    // transcript, and leaves out the retro, which has only the second. A word start is enough, as
    // "бюдж" shows, and the whole word is then marked.
    const struct
    {
        QString typed;
        QStringList titles; // top to bottom: newest first, as without a search
        QStringList snippets;
    } cases[] = {
        {u"бюдж"_s,
         {u"Ретро спринта"_s, u"Планёрка отдела"_s},
         {u"Что пошло не так: <b>бюджетирование</b> опять опоздало."_s,
          u"Сначала обсудим <b>БЮДЖЕТ</b> на квартал и найм."_s}},
        {u"ЕЛКУ"_s, {u"Звонок с клиентом"_s}, {u"Клиент просит новую <b>ёлку</b> к празднику."_s}},
        {u"планерка бюджет"_s, {u"Планёрка отдела"_s}, {u"Сначала обсудим <b>БЮДЖЕТ</b> на квартал и найм."_s}},
        {u"ретро"_s, {u"Ретро спринта"_s}, {}}, // the title alone: nothing under the row
        {u"roadmap"_s, {}, {}},
    };
    for (const auto &c : cases) {
        // Selecting everything makes the first typed character replace the previous query.
        QMetaObject::invokeMethod(field, "selectAll");
        type(c.typed);
        EXPECT_EQ(titlesAfterSearch(), c.titles) << c.typed.toStdString();
        EXPECT_EQ(snippets(), c.snippets) << c.typed.toStdString();
        EXPECT_EQ(findVisible(window, u"noResults"_s) != nullptr, c.titles.isEmpty()) << c.typed.toStdString();
        if (!c.titles.isEmpty()) {
            // For "ретро" the snippet list is empty, and value(0) then gives an empty string,
            // which is what the row must show.
            EXPECT_EQ(shownSnippet(c.titles.first()), c.snippets.value(0)) << c.typed.toStdString();
        }
    }

    // Escape empties the field and brings every recording back.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(field->property("text").toString(), QString());
    EXPECT_EQ(titlesAfterSearch(), (QStringList{u"Звонок с клиентом"_s, u"Ретро спринта"_s, u"Планёрка отдела"_s}));
    EXPECT_TRUE(snippets().isEmpty());
    EXPECT_EQ(resets, 0); // rows came and went one by one

    // A rename while searching: the list follows the index.
    QMetaObject::invokeMethod(field, "forceActiveFocus");
    type(u"созвон"_s);
    // The title is still "Звонок с клиентом", and no transcript has the word either, so the list
    // starts out empty.
    EXPECT_TRUE(titlesAfterSearch().isEmpty());
    model->rename(call, u"Созвон с клиентом"_s);
    EXPECT_TRUE(waitUntil([&] { return column("title") == QStringList{u"Созвон с клиентом"_s}; }));
}

// Follows a result from the search list into the transcript: the view must land on the first
// matching segment, and the marks must last as long as the query does.
TEST_F(LibrarySearchTest, OpeningAResultScrollsTheTranscriptToTheFirstMatchAndMarksTheWords)
{
    const Recording other = add(u"Другая встреча"_s, 20);
    const Recording longOne = add(u"Длинная встреча"_s, 10);
    QStringList texts;
    for (int i = 0; i < 200; ++i)
        texts.append(u"Реплика номер %1 про что-то обычное."_s.arg(i));
    // Two segments match, so arriving at 150 shows that the first is chosen, and being so far down
    // it cannot be in view without scrolling.
    texts[150] = u"А вот тут про Ёлку и подарки."_s;
    texts[170] = u"Ещё раз про ёлку."_s;
    serve(other, u"t1"_s, {u"Ничего интересного."_s});
    serve(longOne, u"t2"_s, texts);
    open();
    // Another recording is selected first, so that the click on the result really changes the
    // selection.
    model->setSelectedID(other.id);

    QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
    type(u"елк"_s);
    ASSERT_EQ(titlesAfterSearch(), QStringList{u"Длинная встреча"_s});
    QQuickItem *row = findVisible(window, u"recordingRow"_s);
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(row));
    ASSERT_EQ(model->selectedID(), longOne.id);

    // The transcript opens at segment 150, in the view, with the word marked.
    QQuickItem *list = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        list = findVisible(window, u"transcriptList"_s);
        return list && list->property("count").toInt() == 200;
    }));
    QQuickItem *match = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The view returns null for an index that has no delegate yet. The wait goes on until the
        // item exists and lies wholly within the list's height, which also covers the time the
        // scrolling takes.
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, match), Q_ARG(int, 150));
        if (!match)
            return false;
        const QPointF top = match->mapToItem(list, QPointF(0, 0));
        return top.y() >= 0 && top.y() + match->height() <= list->height();
    }));
    const QString marked = match->property("markedText").toString();
    // Just the matching word stands in the coloured span; the text before it is left as it was.
    EXPECT_TRUE(marked.contains(u">Ёлку</span>"_s)) << marked.toStdString();
    EXPECT_TRUE(marked.startsWith(u"А вот тут про <span style=\"background-color:"_s)) << marked.toStdString();

    QQuickItem *plain = nullptr;
    // The segment just above has no match, so its marked text must be empty rather than a copy of
    // the plain text.
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, plain), Q_ARG(int, 149));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->property("markedText").toString(), QString());

    // Emptying the field takes the marks away.
    QMetaObject::invokeMethod(findVisible(window, u"searchField"_s), "clear");
    titlesAfterSearch();
    EXPECT_TRUE(waitUntil([&] { return match->property("markedText").toString().isEmpty(); }));
}

// Snippets are shown as rich text, so characters from the transcript must be escaped before the
// bold tags are added. The sample has tags, an ampersand, quotes and a line break, which becomes a
// space.
TEST(RecordingSearchText, SnippetsAreEscapedWithOnlyTheMatchesInBold)
{
    const search::SearchQuery query(u"бюдж"_s);
    search::SearchHit hit;
    hit.kind = search::SearchHit::Segment;
    hit.text = u"<i>Бюджет</i> & \"сроки\"\nвторая строка"_s;
    EXPECT_EQ(ui::RecordingSearch::snippetMarkup(hit, query),
              u"&lt;i&gt;<b>Бюджет</b>&lt;/i&gt; &amp; &quot;сроки&quot; вторая строка"_s);
    hit.kind = search::SearchHit::Title; // the row shows its title already
    EXPECT_EQ(ui::RecordingSearch::snippetMarkup(hit, query), QString());
}
