/*
 * Tests the settings window by clicking and typing in it, then comparing what it shows with what
 * reached the scripted service or the stored settings. Two plain tests first pin down how the
 * dictionary field is split and how setting values are worded. The window tests share a fixture
 * whose constructor scripts the service and points the harness at it; a test changes the service's
 * state, calls open(), and from then on works in the settings window. The account and the terms
 * are shared between the service's handlers and the test body under one mutex. The last test only
 * saves pictures, and skips itself unless a folder is named.
 */
#include "platform/GlobalHotKey.h"
#include "platform/x11/XcbHotKeyBackend.h"
#include "server/WireRecords.h"
#include "support/AppModelHarness.h"
#include "support/LoopbackHttpServer.h"
#include "ui/SceneFixture.h"
#include "ui/artwork/SymbolView.h"
#include "ui/settings/AccountState.h"
#include "ui/settings/GeneralSettingsState.h"
#include "ui/settings/KeytermsEditor.h"
#include "ui/theme/Palette.h"
#include "json/JsonSchema.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace kalvoro::ui;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Splitting trims each piece and drops those left empty, so ",," adds nothing and a draft of only
// commas and blanks gives an empty list. Duplicates are kept here, and a space inside a term
// survives. Removal takes out each equal copy, not just the first.
TEST(KeytermListTest, SplitsTheFieldAtCommas)
{
    const struct
    {
        // What the user typed, before any trimming; the loop below also prints it to tell which
        // case failed.
        QString draft;
        QStringList terms;
    } cases[] = {
        {u" Анна Петрова ,\tБорис,, Вера\t"_s, {u"Анна Петрова"_s, u"Борис"_s, u"Вера"_s}},
        {u"Kalvoro"_s, {u"Kalvoro"_s}},
        {u" , ,\t,"_s, {}},
        {u""_s, {}},
        {u"Олег, Олег"_s, {u"Олег"_s, u"Олег"_s}},
        // Only spaces and tabs are trimmed.
        {u"\nИмя\n"_s, {u"\nИмя\n"_s}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KeytermList::split(c.draft), c.terms) << c.draft.toStdString();
    EXPECT_EQ(KeytermList::without({u"а"_s, u"б"_s, u"а"_s}, u"а"_s), QStringList{u"б"_s});
}

// The home is passed with a trailing slash, yet "/home/anya" alone must still become "~". A plain
// prefix comparison is not enough: "/home/anyanother/notes" begins with the same letters but lies
// outside the home, so it stays as it is.
TEST(SettingsTextTest, VaultFolderWithTheHomeAsTilde)
{
    const struct
    {
        QString path;
        QString shown;
    } cases[] = {
        {u""_s, u"Не выбрана"_s},
        {u"/home/anya"_s, u"~"_s},
        {u"/home/anya/Obsidian/Встречи"_s, u"~/Obsidian/Встречи"_s},
        {u"/home/anyanother/notes"_s, u"/home/anyanother/notes"_s},
        {u"/srv/vault"_s, u"/srv/vault"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SettingsText::vaultFolder(c.path, u"/home/anya/"_s), c.shown) << c.path.toStdString();
    // A missing microphone is told apart by nullopt and gets its own wording, while a name that is
    // present is shown unchanged.
    EXPECT_EQ(SettingsText::microphone(std::nullopt), u"Не найден"_s);
    EXPECT_EQ(SettingsText::microphone(u"Встроенный микрофон"_s), u"Встроенный микрофон"_s);
}

// Settings window over a service that keeps one account and one list of terms. The handlers read
// both when a request arrives, so values changed before open() are what the window gets.
class SettingsWindowTest : public SceneFixture
{
protected:
    SettingsWindowTest()
    {
        // Must come before open(): starting the scene writes the stored session for this address
        // and starts the model against it.
        useService(server.url("/v1"));
        user.id = u"u1"_s;
        user.displayName = u"Аня"_s;
        user.status = UserStatus::approved;
        // One hour, unlike the ten hours some tests set later, so a usage text of "10 ч" can only
        // come from their own values.
        user.quota.limitSeconds = 3600;
        user.quota.periodStart = QDateTime(QDate(2026, 12, 1), QTime(0, 0), Qt::UTC);
        server.on("GET", "/v1/me", [this](const RecordedRequest &) {
            // The same lock is taken by a test that edits the account, so an answer never mixes
            // old and new fields.
            std::lock_guard lock(mutex);
            return ScriptedResponse::json(json::encode(user).toStdString());
        });
        server.on("GET", "/v1/transcripts", [](const RecordedRequest &) {
            return ScriptedResponse::json(json::encode(TranscriptList{}).toStdString());
        });
        server.on("GET", "/v1/me/keyterms", [this](const RecordedRequest &) {
            std::lock_guard lock(mutex);
            // Counts down one failure per request: with keytermFailures at 1 the first load gets a
            // 500 and the next one gets the list.
            if (keytermFailures > 0) {
                --keytermFailures;
                return ScriptedResponse::json(R"({"code":"internal","message":"Сбой"})", 500);
            }
            return ScriptedResponse::json(json::encode(Keyterms{terms}).toStdString());
        });
        // The service refuses a term longer than five words.
        server.on("PUT", "/v1/me/keyterms", [this](const RecordedRequest &request) {
            const QJsonArray sent =
                QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object().value(u"terms"_s).toArray();
            // The new list is gathered aside and replaces the stored one only after each term has
            // passed, so a refused request leaves the service's terms untouched.
            QList<QString> list;
            for (const QJsonValue &term : sent) {
                // Words are counted between spaces, and repeated spaces add none: "Анна Петрова"
                // counts 2 and passes, while "один два три четыре пять шесть" counts 6 and is
                // refused with 400.
                if (term.toString().split(u' ', Qt::SkipEmptyParts).size() > 5)
                    return ScriptedResponse::json(R"({"code":"keyterm_too_long","message":"Термин длиннее 5 слов"})",
                                                  400);
                list << term.toString();
            }
            std::lock_guard lock(mutex);
            // A save replaces the whole list, so the client has to send the old terms along with
            // the new ones. The answer returns the list as now stored.
            terms = list;
            return ScriptedResponse::json(json::encode(Keyterms{terms}).toStdString());
        });
    }

    // The settings window; `window` is it.
    void open(bool signedIn = true, HotKeyBackend *hotKeys = nullptr)
    {
        // A fatal assertion only leaves the function it stands in, so this wrapper is what stops
        // open() when the scene failed to start. Tests wrap open() for the same reason.
        ASSERT_NO_FATAL_FAILURE(
            openScene({.signIn = signedIn ? SignIn::storedSession : SignIn::no, .hotKeys = hotKeys}));
        if (signedIn) {
            // The account arrives from the service some time after the start. Waiting here lets
            // tests read model->me() straight after open().
            ASSERT_TRUE(waitUntil([&] { return model->me().has_value(); }));
        }
        scene->showSettings();
        // From here click(), text() and the other helpers look in the settings window, no longer
        // in the library window.
        window = scene->settingsWindow();
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    // Focuses the field, replaces its text with `text` and presses Return.
    bool submit(const QString &field, const QString &text)
    {
        // False means only that no such field was visible. True says the keys were sent, not that
        // the value was accepted, so callers check the outcome themselves.
        if (!click(field))
            return false;
        // Select all and delete first, because the text is typed at the cursor and would otherwise
        // be added to what the field already holds.
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_Backspace);
        typeText(window, text);
        QTest::keyClick(window, Qt::Key_Return);
        return true;
    }

    // Where an item is in the window.
    static QRectF sceneRect(QQuickItem *item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    // Scrolls the shown tab's page, within the range its content allows, until the control
    // is wholly in view; false when it never gets there.
    bool reveal(const QString &name)
    {
        QQuickItem *control = findVisible(window, name);
        QQuickItem *page = nullptr;
        // The control is matched to the page that contains it, so a visible control outside the
        // three tab pages yields no page and the result is false.
        for (int tab = 0; tab < 3 && !page; ++tab)
            if (QQuickItem *p = findVisible(window, u"settingsPage%1"_s.arg(tab)); p && p->isAncestorOf(control))
                page = p;
        if (!control || !page)
            return false;
        // The page's content item is what scrolls; it is reached by property name and is expected
        // to have contentHeight and contentY.
        auto *flick = page->property("contentItem").value<QQuickItem *>();
        if (!flick)
            return false;
        const auto inView = [&] { return sceneRect(page).contains(sceneRect(control)); };
        // The furthest the page may scroll: content 700 high in a view of 500 gives 200, and
        // content that fits gives 0, so the page stays at its top.
        const qreal end = std::max(0.0, flick->property("contentHeight").toReal() - flick->height());
        // Does nothing if the control is already in view; otherwise it starts from the top and
        // moves 20 at a time. The clamp stops the last step from passing the end: with an end of
        // 199.5, the step at 200 sets 199.5.
        for (qreal y = 0; !inView() && y <= end + 1; y += 20) {
            flick->setProperty("contentY", std::min(y, end));
            // Lets the window handle the move before the control's position is measured again.
            spin(20ms);
        }
        return inView();
    }

    // The labels as shown, with the removal mark, so the term "Kalvoro" is compared as "Kalvoro
    // ×". For the terms the service holds use stored().
    QStringList chips() const { return texts(window, u"keytermChip"_s); }

    // Counts over the whole test so far, matching method and path exactly; a repeated fetch
    // therefore shows as 2.
    int requests(const std::string &method, const std::string &path) const
    {
        int count = 0;
        for (const RecordedRequest &r : server.requests())
            count += r.method == method && r.path == path;
        return count;
    }

    // Returns a copy made under the lock, so the test can compare it while the service goes on
    // answering.
    QStringList stored() const
    {
        std::lock_guard lock(mutex);
        return terms;
    }

    LoopbackHttpServer server;
    // Guards user, terms and keytermFailures in the handlers; mutable so that the const stored()
    // can take it.
    mutable std::mutex mutex;
    User user;
    // Starts with one term, so a single chip on screen is the sign that the list has been loaded.
    QStringList terms{u"Kalvoro"_s};
    int keytermFailures = 0; // answers to fail before the list is given
};

// The draft holds three terms and an empty piece between two commas, so the one stored term
// becomes four. Both the editor's draft and the visible field must be empty after the save.
TEST_F(SettingsWindowTest, DictionaryAddsTrimmedTermsAndShowsTheServiceList)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(click(u"settingsTab1"_s));
    // The first load has to finish before the submit, or the new terms would have no known list to
    // be added to.
    ASSERT_TRUE(waitUntil([&] { return chips() == QStringList{u"Kalvoro ×"_s}; })) << chips().join(u'|').toStdString();

    ASSERT_TRUE(submit(u"keytermDraft"_s, u" Анна Петрова , Борис,, Вера "_s));
    ASSERT_TRUE(waitUntil([&] { return chips().size() == 4; })) << chips().join(u'|').toStdString();
    EXPECT_EQ(stored(), (QStringList{u"Kalvoro"_s, u"Анна Петрова"_s, u"Борис"_s, u"Вера"_s}));
    EXPECT_EQ(chips(), (QStringList{u"Kalvoro ×"_s, u"Анна Петрова ×"_s, u"Борис ×"_s, u"Вера ×"_s}));
    auto *editor = window->findChild<KeytermsEditor *>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->draft(), QString());
    EXPECT_EQ(text(u"keytermDraft"_s), QString());

    // Switching tabs does not fetch the list again.
    ASSERT_TRUE(click(u"settingsTab0"_s));
    ASSERT_TRUE(click(u"settingsTab1"_s));
    // A fetch that should not happen cannot be waited for, so the test leaves time for one to
    // arrive and then counts.
    spin(200ms);
    EXPECT_EQ(requests("GET", "/v1/me/keyterms"), 1);
}

// The first request gets a 500 and leaves no chips. Closing only hides the window, and showing it
// again must send exactly one more request, which succeeds.
TEST_F(SettingsWindowTest, AFailedDictionaryLoadIsTriedAgainWhenTheWindowIsReopened)
{
    keytermFailures = 1;
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(click(u"settingsTab1"_s));
    ASSERT_TRUE(waitUntil([&] { return requests("GET", "/v1/me/keyterms") == 1; }));
    // The request is counted when it reaches the service; this pause gives the failed answer time
    // to reach the window.
    spin(200ms);
    EXPECT_TRUE(chips().isEmpty());

    window->close();
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    scene->showSettings();
    ASSERT_EQ(scene->settingsWindow(), window); // the same window, shown again
    EXPECT_TRUE(waitUntil([&] { return chips() == QStringList{u"Kalvoro ×"_s}; })) << chips().join(u'|').toStdString();
    EXPECT_EQ(requests("GET", "/v1/me/keyterms"), 2);
}

// Six words break the service's limit of five. The refusal's own message must appear under the
// field, and the chips must still show the list from before the attempt.
TEST_F(SettingsWindowTest, RefusedListKeepsTheChipsAndSaysWhy)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(click(u"settingsTab1"_s));
    ASSERT_TRUE(waitUntil([&] { return chips().size() == 1; }));
    auto *editor = window->findChild<KeytermsEditor *>();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(submit(u"keytermDraft"_s, u"один два три четыре пять шесть"_s));
    ASSERT_TRUE(waitUntil([&] { return !editor->error().isEmpty(); }));
    EXPECT_EQ(text(u"keytermsError"_s), u"Термин длиннее 5 слов"_s);
    QQuickItem *error = findVisible(window, u"keytermsError"_s);
    // open() passes no colour-scheme source, so the appearance is light and the colour is compared
    // with the palette's value for that.
    EXPECT_EQ(error->property("color").value<QColor>(), Palette::record.resolve(false));
    EXPECT_EQ(chips(), QStringList{u"Kalvoro ×"_s});

    // The next good save clears the refusal.
    ASSERT_TRUE(submit(u"keytermDraft"_s, u"Олег"_s));
    ASSERT_TRUE(waitUntil([&] { return editor->error().isEmpty(); }));
    EXPECT_FALSE(findVisible(window, u"keytermsError"_s));
}

// The draft brings "Олег" twice, giving 1 + 3 = 4 chips. One click on a single copy must leave two
// chips, since both copies go.
TEST_F(SettingsWindowTest, RemovingAChipRemovesEveryCopy)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(click(u"settingsTab1"_s));
    ASSERT_TRUE(waitUntil([&] { return chips().size() == 1; }));
    ASSERT_TRUE(submit(u"keytermDraft"_s, u"Олег, Марина, Олег"_s));
    ASSERT_TRUE(waitUntil([&] { return chips().size() == 4; }));
    const QStringList shown = chips();
    // The position among the chips' labels serves as the index for click(), so the first copy is
    // the one clicked.
    const qsizetype at = shown.indexOf(u"Олег ×"_s);
    ASSERT_GE(at, 0);
    ASSERT_TRUE(click(u"keytermChip"_s, static_cast<int>(at)));
    ASSERT_TRUE(waitUntil([&] { return chips().size() == 2; })) << chips().join(u'|').toStdString();
    EXPECT_EQ(stored(), (QStringList{u"Kalvoro"_s, u"Марина"_s}));
}

// Without a session the tab shows a prompt in place of the field, and the service must not be
// asked for the list at all.
TEST_F(SettingsWindowTest, SignedOutDictionaryAsksToSignIn)
{
    ASSERT_NO_FATAL_FAILURE(open(false));
    ASSERT_TRUE(waitUntil([&] { return model->auth().kind == AuthState::signedOut; }));
    ASSERT_TRUE(click(u"settingsTab1"_s));
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"keytermsSignedOut"_s) != nullptr; }));
    EXPECT_EQ(text(u"keytermsSignedOut"_s), u"Войдите, чтобы редактировать словарь."_s);
    EXPECT_FALSE(findVisible(window, u"keytermDraft"_s));
    EXPECT_EQ(requests("GET", "/v1/me/keyterms"), 0);
    ASSERT_TRUE(click(u"settingsTab2"_s));
    EXPECT_EQ(text(u"accountSignedOut"_s), u"Вы не вошли"_s);
}

// Each account is put straight into the model, bypassing the service, with the window left open.
// Any status other than approved is shown in place of the plan, even when a plan is set; an
// approved account without a plan reads "Не назначен".
TEST_F(SettingsWindowTest, AccountRowsByStatusAndPlan)
{
    Plan plan{Plan::IdPayload::pm, u"Менеджер"_s, u"10 часов в месяц"_s};
    const struct
    {
        UserStatus status;
        std::optional<Plan> plan;
        std::optional<QString> username;
        // The username with "@" when there is one, otherwise the display name.
        QString telegram;
        QString planStatus; // empty: the plan and its use are shown instead
    } cases[] = {
        {UserStatus::approved, std::nullopt, u"anya"_s, u"@anya"_s, u"Не назначен"_s},
        {UserStatus::pending, plan, std::nullopt, u"Аня"_s, u"Ждёт одобрения администратора"_s},
        {UserStatus::rejected, std::nullopt, std::nullopt, u"Аня"_s, u"Отклонён"_s},
        {UserStatus::blocked, plan, std::nullopt, u"Аня"_s, u"Заблокирован"_s},
        {UserStatus::approved, plan, u"anya"_s, u"@anya"_s, u""_s},
    };
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(click(u"settingsTab2"_s));
    for (const auto &c : cases) {
        User shown = *model->me();
        shown.status = c.status;
        shown.plan = c.plan;
        shown.username = c.username;
        // 7800 seconds are 2 hours 10 minutes and 36000 are 10 hours, which is where "2 ч 10 мин
        // из 10 ч" comes from.
        shown.quota.usedSeconds = 7800;
        shown.quota.limitSeconds = 36000;
        AppModelHarness(*model).setMe(shown);
        ASSERT_TRUE(waitUntil([&] { return text(u"accountTelegram"_s) == c.telegram; })) << c.telegram.toStdString();
        if (c.planStatus.isEmpty()) {
            EXPECT_EQ(text(u"planTitle"_s), u"Менеджер"_s);
            EXPECT_EQ(text(u"planDescription"_s), u"10 часов в месяц"_s);
            EXPECT_EQ(text(u"accountUsage"_s), u"2 ч 10 мин из 10 ч"_s);
            EXPECT_FALSE(findVisible(window, u"planStatus"_s));
        } else {
            EXPECT_EQ(text(u"planStatus"_s), c.planStatus);
            EXPECT_FALSE(findVisible(window, u"accountUsage"_s));
            EXPECT_FALSE(findVisible(window, u"planTitle"_s));
        }
    }
}

// A field holding only spaces counts as cleared: the stored key is removed rather than saved
// blank, and reading the setting then falls back to the production address.
TEST_F(SettingsWindowTest, ClearedServerFieldRestoresTheProductionAddress)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(click(u"settingsTab2"_s));
    EXPECT_FALSE(findVisible(window, u"serverAddress"_s)); // folded away at first
    ASSERT_TRUE(click(u"serverGroup"_s));
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"serverAddress"_s) != nullptr; }));
    EXPECT_EQ(text(u"serverAddress"_s), server.url("/v1").toString());
    // Shows the key was stored beforehand, so its absence further down is the work of the submit.
    ASSERT_TRUE(harness.settings.contains(SettingsKey::serverURL));

    ASSERT_TRUE(submit(u"serverAddress"_s, u"   "_s));
    EXPECT_EQ(text(u"serverAddress"_s), AppSettings(harness.settings).serverURL().toString());
    EXPECT_EQ(AppSettings(harness.settings).serverURL().toString(), AppSettings::productionURL());
    EXPECT_FALSE(harness.settings.contains(SettingsKey::serverURL));
    // The model moved to the production service.
    EXPECT_EQ(model->serverURL().toString(), AppSettings::productionURL());
}

TEST_F(SettingsWindowTest, EveryTabHasItsSymbolAndShowsItsLastControl)
{
    ASSERT_NO_FATAL_FAILURE(open());
    const struct
    {
        SymbolView::Symbol symbol;
        QString last; // the control at the bottom of the form
    } cases[] = {
        {SymbolView::Symbol::Gear, u"notifications"_s},
        {SymbolView::Symbol::Book, u"keytermDraft"_s},
        {SymbolView::Symbol::Person, u"serverGroup"_s},
    };
    // The index ties three things together: the tab's button, its page and its row in the cases,
    // so their order must agree.
    for (int tab = 0; tab < 3; ++tab) {
        const auto &c = cases[tab];
        SCOPED_TRACE(c.last.toStdString());
        ASSERT_TRUE(click(u"settingsTab%1"_s.arg(tab)));
        QList<QQuickItem *> symbols;
        // Searches inside this tab's button only; the other tabs' symbols have the same name.
        collect(findVisible(window, u"settingsTab%1"_s.arg(tab)), u"settingsTabSymbol"_s, symbols);
        ASSERT_EQ(symbols.size(), 1);
        EXPECT_EQ(symbols[0]->property("symbol").value<SymbolView::Symbol>(), c.symbol);

        // The page ends inside the window, and the form's last control can be brought into it.
        QQuickItem *page = findVisible(window, u"settingsPage%1"_s.arg(tab));
        ASSERT_TRUE(page);
        EXPECT_LE(sceneRect(page).bottom(), window->height());
        // reveal() looks the control up just once, so it has to be there before the call.
        ASSERT_TRUE(waitUntil([&] { return findVisible(window, c.last) != nullptr; }));
        EXPECT_TRUE(reveal(c.last));
    }

    // A control scrolled into view works like any other.
    ASSERT_TRUE(click(u"settingsTab0"_s));
    ASSERT_TRUE(reveal(u"notifications"_s));
    ASSERT_TRUE(click(u"notifications"_s));
    EXPECT_EQ(harness.settings.boolValue(SettingsKey::notifications), false);
}

// Runs signed out, as these settings need no account. Each change is read back from the settings
// right after the click or key, with no save step between.
TEST_F(SettingsWindowTest, GeneralSettingsAreStoredAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(open(false));
    auto *general = window->findChild<GeneralSettingsState *>();
    ASSERT_TRUE(general);
    EXPECT_EQ(text(u"vaultFolder"_s), u"Не выбрана"_s);
    QQuickItem *autoExport = findVisible(window, u"autoExport"_s);
    ASSERT_TRUE(autoExport);
    // Automatic export has nowhere to write until a vault folder is chosen; the same control must
    // be enabled once one is.
    EXPECT_FALSE(autoExport->isEnabled());

    // Cancelling the folder dialog keeps what there was.
    QObject *dialog = window->findChild<QObject *>(u"vaultDialog"_s);
    ASSERT_TRUE(dialog);
    // Lies under the home folder, so the row shows it with "~" while the full path is what gets
    // stored.
    const QString vault = QDir::homePath() + u"/Obsidian/Встречи"_s;
    general->chooseVault(QUrl::fromLocalFile(vault));
    QMetaObject::invokeMethod(dialog, "open");
    QMetaObject::invokeMethod(dialog, "reject");
    EXPECT_EQ(harness.settings.stringValue(SettingsKey::vaultPath), vault);
    EXPECT_EQ(text(u"vaultFolder"_s), u"~/Obsidian/Встречи"_s);
    EXPECT_TRUE(autoExport->isEnabled());

    // The echo of the other side is taken out until turned off, and only while they are recorded.
    QQuickItem *echo = findVisible(window, u"echoCancellation"_s);
    ASSERT_TRUE(echo);
    EXPECT_TRUE(echo->property("checked").toBool());
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(echo));
    EXPECT_EQ(harness.settings.boolValue(SettingsKey::echoCancellation), false);
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(findVisible(window, u"captureSystem"_s)));
    EXPECT_EQ(harness.settings.boolValue(SettingsKey::captureSystem), false);
    // Turning off the capture of system sound disables echo cancellation, whose own value was
    // already stored as false above.
    EXPECT_FALSE(echo->isEnabled());
    // Call offers are on until turned off.
    QQuickItem *offerCalls = findVisible(window, u"offerCallRecording"_s);
    ASSERT_TRUE(offerCalls);
    EXPECT_TRUE(offerCalls->property("checked").toBool());
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(offerCalls));
    EXPECT_EQ(harness.settings.boolValue(SettingsKey::offerCallRecording), false);
    // The click below goes to a point in the window, so the control must be scrolled there first
    // or the click would miss it.
    ASSERT_TRUE(reveal(u"autoExport"_s));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(autoExport));
    EXPECT_EQ(harness.settings.boolValue(SettingsKey::autoExport), false);
    ASSERT_TRUE(reveal(u"notifications"_s));
    QQuickItem *notifications = findVisible(window, u"notifications"_s);
    ASSERT_TRUE(notifications);
    EXPECT_TRUE(notifications->property("checked").toBool()); // on until turned off
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(notifications));
    EXPECT_EQ(harness.settings.boolValue(SettingsKey::notifications), false);

    ASSERT_TRUE(reveal(u"filenameTemplate"_s));
    ASSERT_TRUE(click(u"filenameTemplate"_s));
    // The cursor goes to the end so that the "x" follows the default "{date} {title}.md" and gives
    // ".mdx". No Return is pressed: typing alone must store the template.
    QTest::keyClick(window, Qt::Key_End);
    typeText(window, u"x"_s);
    EXPECT_EQ(harness.settings.stringValue(SettingsKey::filenameTemplate), u"{date} {title}.mdx"_s);
    // No sound server here: no microphone; and no hot-key backend either.
    EXPECT_EQ(text(u"microphoneName"_s), u"Не найден"_s);
    EXPECT_EQ(text(u"hotKeyWay"_s), u"Нет — назначьте «kalvoro --toggle» в настройках системы"_s);
}

TEST_F(SettingsWindowTest, TheHotKeyRowShowsTheBackendTheSceneWasGiven)
{
    // The window tests' display is a private one: nobody else holds the combination there.
    const std::unique_ptr<XcbHotKeyBackend> keys = XcbHotKeyBackend::open();
    ASSERT_TRUE(keys);
    // Holds the combination until the end of the test. It refers to the backend, so it is declared
    // after it and destroyed first.
    const GlobalHotKey hotKey(*keys, GlobalHotKey::appKeys, GlobalHotKey::appID, [] {});
    ASSERT_TRUE(hotKey.isRegistered());
    // The scene gets a bare pointer to a backend owned by this test body. TearDown runs only after
    // the body's locals are gone, so the scene has to be dropped by hand at the end.
    ASSERT_NO_FATAL_FAILURE(open(false, keys.get()));
    EXPECT_EQ(text(u"hotKeyWay"_s), u"Перехват клавиш X11: Ctrl+Alt+R"_s);
    scene.reset(); // before the backend goes
}

} // namespace

namespace {

// Pictures of the settings' tabs in both appearances, for a person to look at: written
// only when KALVORO_SCREENSHOTS names a folder.
TEST_F(SettingsWindowTest, SavesScreenshotsWhenAsked)
{
    const QString folder = screenshotFolder();
    if (folder.isEmpty())
        GTEST_SKIP() << "set KALVORO_SCREENSHOTS to a folder to get the pictures";
    terms = {u"Kalvoro"_s, u"Олег Смирнов"_s, u"Марина"_s, u"Kubernetes"_s, u"дейлик"_s, u"ретро"_s};
    {
        std::lock_guard lock(mutex);
        user.username = u"anya"_s;
        user.plan = Plan{Plan::IdPayload::pm, u"Менеджер"_s, u"10 часов транскрибации в месяц"_s};
        user.quota.usedSeconds = 7800;
        user.quota.limitSeconds = 36000;
    }
    // Set before open(), so the general tab shows a chosen folder from the first picture.
    harness.settings.setString(SettingsKey::vaultPath, QDir::homePath() + u"/Obsidian/Встречи"_s);
    ASSERT_NO_FATAL_FAILURE(open());
    for (const QString &look : {u"light"_s, u"dark"_s}) {
        appearance->setSetting(look);
        for (int tab = 0; tab < 3; ++tab) {
            ASSERT_TRUE(click(u"settingsTab%1"_s.arg(tab)));
            if (tab == 1) {
                auto *editor = window->findChild<KeytermsEditor *>();
                // Waits for the list, so that the picture shows the chips and not an unfinished
                // load.
                ASSERT_TRUE(waitUntil([&] { return editor->loaded(); }));
            }
            // The group stays unfolded after the first look, and another click would fold it
            // again, so it is clicked only while the address is hidden.
            if (tab == 2 && !findVisible(window, u"serverAddress"_s)) {
                ASSERT_TRUE(click(u"serverGroup"_s));
            }
            // Gives the window time to draw the new tab and look before it is captured. Two looks
            // of three tabs make six files, such as "settings-tab0-light.png".
            spin(400ms);
            window->grabWindow().save(folder + u"/settings-tab%1-"_s.arg(tab) + look + u".png"_s);
        }
    }
}

} // namespace
