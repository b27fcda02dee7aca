// The command line as the entry point reads it: which command a start hands the running
// instance, the files of an import, the seconds of "--record-for", the icon-set folder, and
// what happens to options the application does not know or cannot use.

#include "launch/LaunchOptions.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace kalvoro {
namespace {

TEST(InstanceCommandTest, TheFirstPresentOptionDecides)
{
    const struct
    {
        QStringList arguments;
        InstanceCommand command;
    } cases[] = {
        {{u"kalvoro"_s}, InstanceCommand::showLibrary},
        {{u"kalvoro"_s, u"--unknown"_s}, InstanceCommand::showLibrary},
        {{u"kalvoro"_s, u"--toggle"_s}, InstanceCommand::toggleRecording},
        {{u"kalvoro"_s, u"--panel"_s}, InstanceCommand::showPanel},
        {{u"kalvoro"_s, u"--panel"_s, u"--toggle"_s}, InstanceCommand::toggleRecording},
        {{u"kalvoro"_s, u"--toggle"_s, u"--record-for"_s, u"5"_s}, InstanceCommand::recordFor},
        {{u"kalvoro"_s, u"--toggle"_s, u"--import"_s, u"a.mp3"_s}, InstanceCommand::importFiles},
        // The program's own path is no option.
        {{u"--toggle"_s}, InstanceCommand::showLibrary},
        // Without its number "--record-for" still asks for a recording, which a running
        // instance refuses.
        {{u"kalvoro"_s, u"--import"_s, u"a.mp3"_s, u"--record-for"_s}, InstanceCommand::recordFor},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        EXPECT_EQ(parseLaunchOptions(c.arguments).command, c.command);
    }
}

TEST(InstanceCommandTest, ImportTakesTheFilesUpToTheNextOption)
{
    const auto importPaths = [](const QStringList &arguments) { return parseLaunchOptions(arguments).importFiles; };
    EXPECT_EQ(importPaths({u"kalvoro"_s, u"--import"_s, u"/a/x.mp3"_s, u"y.wav"_s, u"--toggle"_s, u"z.ogg"_s}),
              (QStringList{u"/a/x.mp3"_s, QDir::current().filePath(u"y.wav"_s)}));
    EXPECT_EQ(importPaths({u"kalvoro"_s, u"x.mp3"_s}), QStringList());
    EXPECT_EQ(importPaths({u"--import"_s, u"x.mp3"_s}), QStringList()); // the program's path
    // A file before the option is not one of its files.
    EXPECT_EQ(importPaths({u"kalvoro"_s, u"x.mp3"_s, u"--import"_s, u"/a/y.mp3"_s}), QStringList{u"/a/y.mp3"_s});
}

TEST(LaunchOptionsTest, RecordForTakesADecimalNumberInItsEntirety)
{
    const struct
    {
        QStringList arguments;
        std::optional<double> seconds;
        bool problem;
    } rows[] = {
        {{u"--record-for"_s, u"90"_s}, 90.0, false},
        {{u"--record-for"_s, u"2.5"_s}, 2.5, false},
        {{u"--record-for"_s, u"1e2"_s}, 100.0, false},
        {{u"--record-for"_s, u"8e-1"_s}, 0.8, false},
        {{u"--record-for"_s, u".5"_s}, 0.5, false},
        {{u"--record-for=3"_s}, 3.0, false},
        // The first of two counts.
        {{u"--record-for"_s, u"4"_s, u"--record-for"_s, u"7"_s}, 4.0, false},
        {{u"--record-for"_s, u"soon"_s, u"--record-for"_s, u"7"_s}, std::nullopt, true},
        {{u"--record-for"_s, u"soon"_s}, std::nullopt, true},
        {{u"--record-for"_s, u" 1"_s}, std::nullopt, true},
        {{u"--record-for"_s, u"1 "_s}, std::nullopt, true},
        {{u"--record-for"_s, u"0x10"_s}, std::nullopt, true},
        {{u"--record-for"_s, u"inf"_s}, std::nullopt, true},
        {{u"--record-for"_s, u""_s}, std::nullopt, true},
        {{u"--record-for"_s}, std::nullopt, true},
        // Not the option at all: nothing to say.
        {{u"-record-for"_s, u"1"_s}, std::nullopt, false},
        {{u"--recordfor"_s, u"1"_s}, std::nullopt, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.arguments.join(u'|').toStdString());
        const LaunchOptions options = parseLaunchOptions(QStringList{u"kalvoro"_s} + row.arguments);
        EXPECT_EQ(options.recordFor, row.seconds);
        EXPECT_EQ(!options.problems.isEmpty(), row.problem) << options.problems.join(u'\n').toStdString();
        if (row.problem) {
            EXPECT_TRUE(options.problems.first().startsWith(u"--record-for: "_s));
        }
    }
}

TEST(LaunchOptionsTest, ExportIconsetNamesItsFolder)
{
    const struct
    {
        QStringList arguments;
        std::optional<QString> folder;
        QStringList problems;
    } rows[] = {
        {{u"--export-iconset"_s, u"/tmp/icons"_s}, u"/tmp/icons"_s, {}},
        {{u"--toggle"_s, u"--export-iconset"_s, u"out"_s, u"--panel"_s}, u"out"_s, {}},
        {{u"--export-iconset"_s},
         std::nullopt,
         {u"--export-iconset: нужна папка, например --export-iconset ~/icons"_s}},
        {{}, std::nullopt, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.arguments.join(u'|').toStdString());
        const LaunchOptions options = parseLaunchOptions(QStringList{u"kalvoro"_s} + row.arguments);
        EXPECT_EQ(options.exportIconset, row.folder);
        EXPECT_EQ(options.problems, row.problems);
    }
}

TEST(LaunchOptionsTest, UnknownOptionsAndQtsOwnAreLeftAlone)
{
    // Qt's options reach the parser before the GUI application takes them out.
    const LaunchOptions options = parseLaunchOptions(
        {u"kalvoro"_s, u"-platform"_s, u"offscreen"_s, u"--unknown"_s, u"-x"_s, u"--panel"_s, u"stray.txt"_s});
    EXPECT_EQ(options.command, InstanceCommand::showPanel);
    EXPECT_TRUE(options.panel);
    EXPECT_FALSE(options.recordFor);
    EXPECT_FALSE(options.exportIconset);
    EXPECT_TRUE(options.importFiles.isEmpty());
    EXPECT_TRUE(options.problems.isEmpty());
}

TEST(LaunchOptionsTest, PanelIsAskedForBesideAnyCommand)
{
    EXPECT_TRUE(parseLaunchOptions({u"kalvoro"_s, u"--toggle"_s, u"--panel"_s}).panel);
    EXPECT_FALSE(parseLaunchOptions({u"kalvoro"_s, u"--toggle"_s}).panel);
}

} // namespace
} // namespace kalvoro
