// Whatever a user or the service wrote is shown as the text it is, on every screen: titles,
// names, summaries and transcripts full of markup must neither style a label nor make the
// window fetch an image. Walks every text item of every window, so a new screen is covered
// the day it is added.

#include "app/AppModel.h"
#include "app/AppSettings.h"
#include "app/ModelHarness.h"
#include "library/LibraryStore.h"
#include "support/EventLoop.h"
#include "support/LoopbackHttpServer.h"
#include "ui/ScriptedService.h"
#include "ui/WindowHelpers.h"
#include "ui/app/AppScene.h"
#include "ui/panel/TrayPanel.h"
#include "ui/theme/Appearance.h"
#include "json/JsonSchema.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The text items under `object`, through both the visual tree and object ownership, so that
// closed dialogs and the items of popups count too, whose text exists before they open.
void textItems(QObject *object, QSet<QObject *> &seen, QList<QQuickItem *> &out)
{
    if (!object || seen.contains(object))
        return;
    seen.insert(object);
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit"))
            out << item;
        for (QQuickItem *child : item->childItems())
            textItems(child, seen, out);
    }
    for (QObject *child : object->children())
        textItems(child, seen, out);
}

// "<file>: <text>" for every text item that shows one of `hostile` with any format but plain
// text, which for these strings would read them as markup.
QStringList markupShown(const QList<QQuickWindow *> &windows, const QStringList &hostile)
{
    QSet<QObject *> seen;
    QList<QQuickItem *> items;
    for (QQuickWindow *window : windows) {
        textItems(window, seen, items);
        textItems(window->contentItem(), seen, items);
    }
    QStringList shown;
    for (QQuickItem *item : items) {
        const QString text = item->property("text").toString();
        const bool carries =
            std::any_of(hostile.cbegin(), hostile.cend(), [&](const QString &markup) { return text.contains(markup); });
        // Text.PlainText and TextEdit.PlainText are both 0.
        if (carries && item->property("textFormat").toInt() != 0)
            shown << QString::fromLatin1(item->metaObject()->className()) + u": "_s + text;
    }
    return shown;
}

class PlainTextTest : public ::testing::Test
{
protected:
    LoopbackHttpServer server;
    ModelHarness harness;
    std::unique_ptr<Appearance> appearance;
    std::unique_ptr<AppScene> scene;
};

TEST_F(PlainTextTest, MarkupFromUsersAndTheServiceIsShownAsText)
{
    const QString image = u"<img src=\"%1\">"_s.arg(server.url("/x").toString());
    const QString bold = u"<b>x</b>"_s;
    const QStringList hostile{image, bold};

    User me;
    me.id = u"u1"_s;
    me.status = UserStatus::approved;
    me.displayName = bold + image;
    me.quota.limitSeconds = 36000;
    LibraryStore store(harness.libraryRoot());
    Recording titled = store.create(image + u" планёрка"_s, QDateTime::currentDateTimeUtc().addSecs(-3600));
    titled.duration = 60;
    store.save(titled);
    Recording other = store.create(bold, QDateTime::currentDateTimeUtc().addSecs(-7200));
    other.duration = 60;
    store.save(other);

    Transcript t;
    t.id = u"t1"_s;
    t.title = titled.title;
    t.status = TranscriptStatus::done;
    t.clientRecordingId = titled.id;
    t.startedAt = titled.startedAt;
    t.createdAt = titled.startedAt;
    t.speakers = {{u"s1"_s, bold, true}, {u"s2"_s, image, false}};
    t.segments = {{u"s1"_s, 0, 5, image}, {u"s2"_s, 5, 9, bold}, {u"<i>ghost</i>"_s, 9, 12, u"…"_s}};
    t.summary.status = SummaryStatus::done;
    t.summary.model = image;
    t.summary.generatedAt = QDateTime::currentDateTimeUtc();
    t.summary.textMd = u"# "_s + image + u"\n- [ ] "_s + bold + u"\n"_s + image + u"\n"_s;
    server.on("GET", "/v1/me", [&](const RecordedRequest &) { return ScriptedResponse::json(str(json::encode(me))); });
    server.on("GET", "/v1/transcripts", [&](const RecordedRequest &) { return transcriptList({t}); });
    server.on("GET", "/v1/transcripts/t1",
              [&](const RecordedRequest &) { return ScriptedResponse::json(str(json::encode(t))); });

    harness.useServer(server.url("/v1"));
    harness.settings.setString(u"vaultPath"_s, u"/tmp/"_s + bold);
    harness.writeTokens(server.url("/v1"));
    AppModel &model = harness.start();
    ASSERT_TRUE(waitUntil([&] { return model.transcript(titled).has_value(); }));
    appearance = std::make_unique<Appearance>(harness.settings, nullptr);
    scene = std::make_unique<AppScene>(model, *appearance, AppScene::Options{.tray = false});
    ASSERT_TRUE(scene->load());
    QQuickWindow *library = scene->libraryWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(library));
    scene->showRecording(titled.id);
    ASSERT_TRUE(waitUntil([&] { return findVisible(library, u"transcriptRow"_s) != nullptr; }));
    scene->showPanel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(scene->panel()->window()));
    ASSERT_TRUE(waitUntil([&] { return findVisible(scene->panel()->window(), u"recentRow"_s) != nullptr; }));
    scene->showSettings();
    ASSERT_TRUE(scene->settingsWindow());
    spin(300ms);

    // The vault button's help names the folder.
    QQuickItem *vault = findVisible(library, u"vaultAction"_s);
    ASSERT_TRUE(vault);
    QTest::mouseMove(library, centre(vault));
    QObject *help = vault->findChild<QObject *>(u"vaultHelp"_s);
    ASSERT_TRUE(help);
    ASSERT_TRUE(waitUntil([&] { return help->property("opened").toBool(); }));
    EXPECT_TRUE(help->property("text").toString().contains(bold));

    const QList<QQuickWindow *> windows{library, scene->panel()->window(), scene->settingsWindow()};
    EXPECT_EQ(markupShown(windows, hostile).join(u'\n').toStdString(), "") << "on the transcript tab";

    QQuickItem *summaryTab = findVisible(library, u"summaryTab"_s);
    ASSERT_TRUE(summaryTab);
    QTest::mouseClick(library, Qt::LeftButton, {}, centre(summaryTab));
    ASSERT_TRUE(waitUntil([&] { return findVisible(library, u"markdownBlock"_s) != nullptr; }));
    spin(300ms);
    EXPECT_EQ(markupShown(windows, hostile).join(u'\n').toStdString(), "") << "on the summary tab";

    // Nothing fetched the image, not even a window that shows it without styling it.
    for (const RecordedRequest &request : server.requests())
        EXPECT_NE(request.path, "/x") << "a window fetched the image in a title";
}

} // namespace
