#include "LaunchOptions.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace kalvoro {

namespace {

// No surrounding white space, no hexadecimal, no "inf": only what a person types as seconds.
std::optional<double> seconds(const QString &value)
{
    static const QRegularExpression number(uR"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"_s);
    if (!number.match(value).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double parsed = value.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return parsed;
}

// The files of "--import" are the arguments that follow it, not every positional one: a file
// given before it, or after a later option, is not imported.
QStringList filesAfterImport(const QStringList &arguments)
{
    QStringList files;
    const QStringList options = arguments.mid(1);
    for (qsizetype i = options.indexOf(u"--import"_s) + 1; i > 0 && i < options.size(); ++i) {
        if (options[i].startsWith(u"--"_s))
            break;
        files.append(QFileInfo(options[i]).absoluteFilePath());
    }
    return files;
}

} // namespace

LaunchOptions parseLaunchOptions(const QStringList &arguments)
{
    const QCommandLineOption exportIconset(u"export-iconset"_s, QString(), u"DIR"_s);
    const QCommandLineOption recordFor(u"record-for"_s, QString(), u"N"_s);
    const QCommandLineOption import(u"import"_s);
    const QCommandLineOption toggle(u"toggle"_s);
    const QCommandLineOption panel(u"panel"_s);
    QCommandLineParser parser;
    parser.addOptions({exportIconset, recordFor, import, toggle, panel});
    // False for unknown options and for a value missing at the end; the rest is parsed all
    // the same, and only the missing value matters here.
    parser.parse(arguments);

    LaunchOptions options;
    // The first of repeated options counts.
    if (const QStringList folders = parser.values(exportIconset); !folders.isEmpty())
        options.exportIconset = folders.first();
    else if (parser.isSet(exportIconset))
        options.problems << u"--export-iconset: нужна папка, например --export-iconset ~/icons"_s;

    if (parser.isSet(recordFor)) {
        options.command = InstanceCommand::recordFor;
        const QStringList values = parser.values(recordFor);
        if (values.isEmpty())
            options.problems << u"--record-for: нужно число секунд, например --record-for 90"_s;
        else if (options.recordFor = seconds(values.first()); !options.recordFor)
            options.problems << u"--record-for: «%1» — не число секунд, запись не начата"_s.arg(values.first());
    } else if (parser.isSet(import)) {
        options.command = InstanceCommand::importFiles;
    } else if (parser.isSet(toggle)) {
        options.command = InstanceCommand::toggleRecording;
    } else if (parser.isSet(panel)) {
        options.command = InstanceCommand::showPanel;
    }
    options.panel = parser.isSet(panel);
    if (parser.isSet(import))
        options.importFiles = filesAfterImport(arguments);
    return options;
}

} // namespace kalvoro
