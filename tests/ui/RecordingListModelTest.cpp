/*
 * Checks that a list model over the application's recordings reports each change with the
 * narrowest signal. The fixture writes four recordings to a temporary library, starts the real
 * application model on it and attaches the row model, which sorts newest first. The tests then
 * change upload state, service records, ticks, titles or the library itself, and compare what
 * signal spies caught with the exact rows and roles expected. The spies are read straight after
 * each call with no event loop in between, so the signals have to arrive synchronously. Spies are
 * cleared between steps, since each comparison covers everything caught so far.
 */
#include "ui/library/RecordingListModel.h"
#include "app/AppModel.h"
#include "app/ModelHarness.h"
#include "support/AppModelHarness.h"
#include "ui/core/StatusText.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;

namespace {

using Role = ui::RecordingListModel::Role;

// The row model's signals over a real model and library: a change touches the rows and
// roles it changes, and nothing short of a reordering resets the list.
class RecordingListModelTest : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order, so the harness outlives the row model, which works
    // on the application model that the harness started.
    ModelHarness harness;
    AppModel *model = nullptr;
    ui::RecordingListModel rows;
    QList<Recording> made; // oldest first

    void SetUp() override
    {
        LibraryStore store(harness.libraryRoot());
        for (int i = 0; i < 4; ++i) {
            // Starts run from 10 hours ago for i = 0 to 7 hours ago for i = 3. Newest first,
            // made[i] therefore sits at row 3 - i, which the row numbers in the tests rely on.
            Recording r =
                store.create(u"Встреча %1"_s.arg(i), QDateTime::currentDateTimeUtc().addSecs(-3600 * (10 - i)));
            r.duration = 60;
            store.save(r);
            made << r;
        }
        model = &harness.start();
        rows.setAppModel(model);
    }

    // The (row, roles) of every dataChanged the spy saw.
    static QList<std::pair<int, QList<int>>> changes(const QSignalSpy &spy)
    {
        QList<std::pair<int, QList<int>>> out;
        for (const QList<QVariant> &args : spy) {
            const auto from = args[0].value<QModelIndex>();
            const auto to = args[1].value<QModelIndex>();
            // Only the first index is kept below, so a signal that spans several rows has to fail
            // here.
            EXPECT_EQ(from, to);
            out.append({from.row(), args[2].value<QList<int>>()});
        }
        return out;
    }
};

TEST_F(RecordingListModelTest, ChangesTouchOnlyTheirRowsAndRoles)
{
    ASSERT_EQ(rows.rowCount(), 4);
    EXPECT_EQ(rows.idAt(0), made[3].id); // newest first
    // The lists are compared in order, so the model must name the roles in this sequence too.
    const QList<int> statusRoles{Role::StatusKindRole, Role::StatusTextRole, Role::StatusToneRole,
                                 Role::StatusStrongRole};
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);

    // Uploading one recording: its status, and it can no longer be deleted.
    AppModelHarness(*model).setUploading({made[1].id});
    // made[1] is at row 3 - 1 = 2. The whole list is compared, so a second signal or an extra role
    // fails as well.
    EXPECT_EQ(changes(changed),
              (QList<std::pair<int, QList<int>>>{{2, statusRoles + QList<int>{Role::CanDeleteRole}}}));
    EXPECT_EQ(rows.data(rows.index(2), Role::StatusTextRole).toString(), u"Загружается…"_s);
    changed.clear();

    // A fresh service list in which one record differs.
    QHash<QString, TranscriptListItem> remote;
    for (const Recording &r : made) {
        TranscriptListItem item;
        item.id = u"tr-"_s + r.id;
        item.clientRecordingId = r.id;
        item.status = TranscriptStatus::done;
        remote.insert(r.id, item);
    }
    AppModelHarness(*model).setUploading({});
    AppModelHarness(*model).setRemote(remote);
    // Ending the upload and bringing in the first service list change rows too; they are only the
    // starting point for the next comparison.
    changed.clear();
    QHash<QString, TranscriptListItem> next = remote;
    next[made[0].id].status = TranscriptStatus::processing;
    AppModelHarness(*model).setRemote(next);
    // Three of the four records are equal to the previous ones and must stay silent. Only made[0],
    // at row 3, went from done to processing.
    EXPECT_EQ(changes(changed), (QList<std::pair<int, QList<int>>>{{3, statusRoles}}));
    changed.clear();
    // A record gone from the list is a local recording again.
    next.remove(made[2].id);
    AppModelHarness(*model).setRemote(next);
    EXPECT_EQ(changes(changed), (QList<std::pair<int, QList<int>>>{{1, statusRoles}}));
    EXPECT_EQ(rows.data(rows.index(1), Role::StatusTextRole).toString(), u"Только на компьютере"_s);
    changed.clear();

    // A tick.
    model->setChecked({made[3].id});
    EXPECT_EQ(changes(changed), (QList<std::pair<int, QList<int>>>{{0, {Role::IsCheckedRole}}}));
    changed.clear();

    // A rename is a title change of that row.
    model->rename(made[0], u"Ретро"_s);
    // The title is served under two roles, so both are announced. The start time is unchanged, so
    // the row stays where it is.
    EXPECT_EQ(changes(changed), (QList<std::pair<int, QList<int>>>{{3, {Role::TitleRole, Qt::DisplayRole}}}));
    EXPECT_EQ(reset.size(), 0);
}

TEST_F(RecordingListModelTest, TheLengthColumnIsTheClockInTheQuietToneWhileNothingRecords)
{
    for (int row = 0; row < rows.rowCount(); ++row) {
        // Every recording was saved with a duration of 60 seconds, hence 01:00.
        EXPECT_EQ(rows.data(rows.index(row), Role::LengthTextRole).toString(), u"01:00"_s);
        EXPECT_EQ(rows.data(rows.index(row), Role::LengthToneRole).value<ui::Status::Tone>(),
                  ui::Status::Tone::Secondary);
    }
}

TEST_F(RecordingListModelTest, NewAndDeletedRecordingsAreInsertedAndRemoved)
{
    QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);

    LibraryStore store(harness.libraryRoot());
    Recording newest = store.create(u"Новая"_s, QDateTime::currentDateTimeUtc());
    store.save(newest);
    // The recording was written through a separate store, so the model learns of it only by
    // reading the library again.
    model->reloadLocal();
    ASSERT_EQ(inserted.size(), 1);
    // Arguments 1 and 2 of the signal are the first and last row. The new recording starts now,
    // later than the other four, so it goes in at row 0 and moves them down by one.
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 0);
    EXPECT_EQ(rows.idAt(0), newest.id);

    model->deleteRecordings({made[1], made[2]});
    ASSERT_EQ(removed.size(), 1); // one run of two adjacent rows
    // After the insertion the rows are newest, made[3], made[2], made[1], made[0]. The two deleted
    // ones are rows 2 and 3, although they were passed oldest first, and made[0] moves up from row
    // 4 to row 2.
    EXPECT_EQ(removed[0][1].toInt(), 2);
    EXPECT_EQ(removed[0][2].toInt(), 3);
    EXPECT_EQ(rows.rowCount(), 3);
    EXPECT_EQ(rows.idAt(2), made[0].id);
    EXPECT_EQ(rows.rowOf(made[0].id), 2);
    EXPECT_EQ(reset.size(), 0);
}

} // namespace
