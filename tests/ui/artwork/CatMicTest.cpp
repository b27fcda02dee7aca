/*
 * Tests the cat glyph, the red dot, the app icon and the exported icon set by sampling single
 * pixels, then does the same for the QML items that show them. Sample points are kept in the
 * glyph's own design units, and a Placement turns them into pixels for whatever size and position
 * a test draws at, so the same tables of holes, head and whiskers serve them all. The export tests
 * work in a temporary folder and read the files back. The scene tests load QML into a real window
 * and sample a grab of it.
 */
#include "ui/artwork/CatMic.h"
#include "files/FileError.h"
#include "ui/theme/Theme.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <system_error>

// These macros pull in plugins that are linked statically; they refer to global symbols, so they
// must stay outside any namespace.
Q_IMPORT_QML_PLUGIN(Kalvoro_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Kalvoro_ArtworkPlugin)

using namespace kalvoro;
using namespace Qt::StringLiterals;

namespace {

// Points of the glyph's 18 x 18 design grid (y up) that fall well inside one of its parts.
struct DesignPoint
{
    const char *name;
    double x;
    double y;
};

// Places where the glyph is cut through, so that whatever lies behind must show.
constexpr DesignPoint holes[] = {{"left eye", 7.5, 11.05}, {"right eye", 10.5, 11.05}, {"nose", 9, 9.05}};
constexpr DesignPoint head[] = {
    {"left of the eyes", 6, 11}, {"between the eyes", 9, 11}, {"right of the eyes", 12, 11}, {"chin", 9, 7.5}};
constexpr DesignPoint whiskers[] = {
    {"upper left", 3.1, 9.65}, {"lower left", 3.1, 8.45}, {"upper right", 14.9, 9.65}, {"lower right", 14.9, 8.45}};

// Where a glyph drawn with its lower-left corner at `origin` (device pixels), `unit` pixels
// per design unit, puts a design point: the pixel whose square holds it.
struct Placement
{
    QPointF origin;
    double unit;

    // The y axis is flipped, because design y grows upwards and image rows grow downwards. With
    // origin (0, 180) and unit 10 the left eye (7.5, 11.05) lands at x 75 and y 180 - 110.5 =
    // 69.5, which is pixel (75, 69).
    QPoint pixel(const DesignPoint &p) const
    {
        return {int(std::floor(origin.x() + p.x * unit)), int(std::floor(origin.y() - p.y * unit))};
    }
};

int alphaAt(const QImage &image, QPoint p)
{
    return qAlpha(image.pixel(p));
}

void expectColor(const QImage &image, QPoint p, const QColor &expected, int tolerance, const char *what)
{
    const QColor actual = image.pixelColor(p);
    // The trace adds the place and both colours to a failure of any of the four channel checks,
    // which by themselves would print one number each.
    SCOPED_TRACE(testing::Message() << what << " at " << p.x() << "," << p.y() << ": "
                                    << actual.name(QColor::HexArgb).toStdString() << " vs "
                                    << expected.name(QColor::HexArgb).toStdString());
    EXPECT_NEAR(actual.red(), expected.red(), tolerance);
    EXPECT_NEAR(actual.green(), expected.green(), tolerance);
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance);
    EXPECT_NEAR(actual.alpha(), expected.alpha(), tolerance);
}

TEST(CatMicGlyph, EyesAndNoseAreHolesInAnOpaqueHead)
{
    // 180 pixels over 18 design units make 10 pixels per unit, the unit given to the Placement
    // below; its origin is the lower-left corner, hence (0, 180).
    const QImage glyph = CatMic::image(180, Qt::white, false);
    ASSERT_EQ(glyph.size(), QSize(180, 180));
    ASSERT_EQ(glyph.format(), QImage::Format_ARGB32_Premultiplied);
    const Placement placement{{0, 180}, 10};
    for (const DesignPoint &p : holes)
        EXPECT_EQ(alphaAt(glyph, placement.pixel(p)), 0) << p.name;
    for (const DesignPoint &p : head)
        EXPECT_EQ(alphaAt(glyph, placement.pixel(p)), 255) << p.name;
}

TEST(CatMicGlyph, IsUprightWithEarsAtTheTopAndTheBaseAtTheBottom)
{
    const QImage glyph = CatMic::image(180, Qt::white, false);
    // Rows are gathered from the top down, so the first and last entries are the glyph's upper and
    // lower limits. The threshold of 128 leaves out rows that hold nothing but faint smoothing.
    const auto opaqueRows = [&] {
        QList<int> rows;
        for (int y = 0; y < glyph.height(); ++y) {
            for (int x = 0; x < glyph.width(); ++x) {
                if (alphaAt(glyph, {x, y}) > 128) {
                    rows << y;
                    break;
                }
            }
        }
        return rows;
    }();
    // first() and last() need a non-empty list, so a blank picture has to stop the test here.
    ASSERT_FALSE(opaqueRows.isEmpty());
    const int top = opaqueRows.first();
    const int bottom = opaqueRows.last();

    // The ear tips reach y 17.4 of 18, one on each side, with nothing between them.
    EXPECT_LE(top, 10);
    // Three rows below the highest one the ears are wide enough to hit. Columns 55 and 124 mirror
    // each other in a 180 pixel row (55 + 124 = 179), and column 90 lies in the gap.
    EXPECT_GT(alphaAt(glyph, {55, top + 3}), 128);
    EXPECT_GT(alphaAt(glyph, {124, top + 3}), 128);
    EXPECT_EQ(alphaAt(glyph, {90, top + 3}), 0);
    // The stand's base runs across the middle at y 1.2, its round caps reaching 0.5.
    EXPECT_GE(bottom, 170);
    // Row 168 is the base's own height: 180 - 1.2 * 10.
    for (const int x : {70, 90, 110})
        EXPECT_EQ(alphaAt(glyph, {x, 168}), 255) << x;
}

TEST(CatMicGlyph, WhiskersOnlyWhenAsked)
{
    const struct
    {
        const char *name;
        QImage glyph;
        bool whiskered;
    } cases[] = {
        {"with whiskers", CatMic::image(180, Qt::white, true), true},
        {"without whiskers", CatMic::image(180, Qt::white, false), false},
        {"menu bar", CatMic::menuBarImage(180, Qt::white), false},
    };
    const Placement placement{{0, 180}, 10};
    for (const auto &c : cases) {
        // Without whiskers the same pixels must be fully empty, which also shows that no other
        // part of the glyph reaches them. The upper left one is read at (31, 83).
        for (const DesignPoint &p : whiskers) {
            const int alpha = alphaAt(c.glyph, placement.pixel(p));
            if (c.whiskered) {
                EXPECT_GT(alpha, 200) << c.name << ", " << p.name;
            } else {
                EXPECT_EQ(alpha, 0) << c.name << ", " << p.name;
            }
        }
    }
}

// All three cases must reach the same device pixels, so one Placement checks them: the scaled
// painter covers 10 + 90 * 2 = 190, and the high-DPI canvas doubles (5, 5) and 90 to (10, 10) and
// 180. The background must come through unchanged, with tolerance 0, so a hole may not be made by
// erasing the canvas.
TEST(CatMicGlyph, DrawingOnASharedSurfaceKeepsWhatLiesUnderTheHoles)
{
    const QColor ground(40, 160, 60);
    const QColor ink(20, 20, 140);
    // Each case paints on a canvas of 200 device pixels; the glyph lands on (10, 10)-(190, 190).
    const struct
    {
        const char *name;
        qreal devicePixelRatio;
        std::function<void(QPainter &)> paint;
    } cases[] = {
        {"plain", 1, [&](QPainter &p) { CatMic::draw(p, QRectF(10, 10, 180, 180), ink, true); }},
        {"scaled painter", 1,
         [&](QPainter &p) {
             // Translating before scaling keeps the offset at 10 device pixels; the other way
             // round it would be doubled to 20.
             p.translate(10, 10);
             p.scale(2, 2);
             CatMic::draw(p, QRectF(0, 0, 90, 90), ink, true);
         }},
        {"high-DPI canvas", 2, [&](QPainter &p) { CatMic::draw(p, QRectF(5, 5, 90, 90), ink, true); }},
    };
    const Placement placement{{10, 190}, 10};
    for (const auto &c : cases) {
        QImage canvas(200, 200, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(ground);
        // The ratio has to be set before the painter starts, since it shapes the painter's
        // coordinates. Reading pixels back ignores it, so the Placement stays in device pixels.
        canvas.setDevicePixelRatio(c.devicePixelRatio);
        {
            // The inner scope ends the painter, and so finishes the drawing, before the canvas is
            // read.
            QPainter painter(&canvas);
            c.paint(painter);
        }
        for (const DesignPoint &p : holes)
            expectColor(canvas, placement.pixel(p), ground, 0, c.name);
        for (const DesignPoint &p : head)
            expectColor(canvas, placement.pixel(p), ink, 0, c.name);
        // Both points lie outside the square from 10 to 190, so drawing must not spill over its
        // edge.
        expectColor(canvas, {5, 5}, ground, 0, c.name);
        expectColor(canvas, {195, 100}, ground, 0, c.name);
    }
}

TEST(CatMicRedDot, IsAnOpaqueRedDiscInsetFromTheSquare)
{
    const QImage dot = CatMic::redDot(10);
    ASSERT_EQ(dot.size(), QSize(10, 10));
    expectColor(dot, {5, 5}, QColor(qRound(0.85 * 255), qRound(0.18 * 255), qRound(0.13 * 255)), 2, "centre");
    // A disc filling its square could still leave a trace in the corner pixels; the inset keeps
    // them fully clear.
    for (const QPoint corner : {QPoint(0, 0), QPoint(9, 0), QPoint(0, 9), QPoint(9, 9)})
        EXPECT_EQ(alphaAt(dot, corner), 0) << corner.x() << "," << corner.y();
}

TEST(CatMicPictures, NoImageForANonPositiveSize)
{
    for (const int pixels : {0, -1, -512}) {
        EXPECT_TRUE(CatMic::appIcon(pixels).isNull()) << pixels;
        EXPECT_TRUE(CatMic::image(pixels, Qt::white, true).isNull()) << pixels;
        EXPECT_TRUE(CatMic::redDot(pixels).isNull()) << pixels;
    }
}

// The tile begins a tenth of the side in, at every size: transparent before it, opaque after,
// and the pixel it starts in covered by the part of it the tile fills.
TEST(CatMicAppIcon, TileKeepsATenthMarginAtEverySize)
{
    for (const int n : {16, 1024}) {
        const QImage icon = CatMic::appIcon(n);
        ASSERT_EQ(icon.size(), QSize(n, n));
        ASSERT_EQ(icon.format(), QImage::Format_ARGB32_Premultiplied);
        const int middle = n / 2;
        // For 16 pixels the edge falls at 1.6: pixel 1 is covered by 0.4, an alpha of 102. For
        // 1024 it falls at 102.4: pixel 102 is covered by 0.6, an alpha of 153.
        const double edge = 0.1 * n;
        const int edgePixel = int(std::floor(edge));
        const int partial = qRound((1 - (edge - edgePixel)) * 255);
        for (const bool across : {true, false}) {
            // Reads along the middle row or the middle column, so one set of checks covers all
            // four sides of the tile.
            const auto at = [&](int i) { return alphaAt(icon, across ? QPoint(i, middle) : QPoint(middle, i)); };
            SCOPED_TRACE(testing::Message() << n << " px, " << (across ? "middle row" : "middle column"));
            for (const double relative : {0.02, 0.06, 0.94, 0.98})
                EXPECT_EQ(at(int(relative * n)), 0) << relative;
            // Even at 16 pixels these stay clear of the partly covered edge pixels 1 and 14: 0.14
            // gives pixel 2 and 0.86 gives pixel 13.
            for (const double relative : {0.14, 0.3, 0.5, 0.7, 0.86})
                EXPECT_EQ(at(int(relative * n)), 255) << relative;
            EXPECT_EQ(at(edgePixel - 1), 0);
            EXPECT_NEAR(at(edgePixel), partial, 12);
            EXPECT_NEAR(at(n - 1 - edgePixel), partial, 12);
        }
        for (const QPoint corner : {QPoint(0, 0), QPoint(n - 1, 0), QPoint(0, n - 1), QPoint(n - 1, n - 1)})
            EXPECT_EQ(alphaAt(icon, corner), 0) << n << " px";
    }
}

TEST(CatMicAppIcon, HolesShowTheTileGradientUnderAWhiteGlyph)
{
    const int n = 1024;
    const QImage icon = CatMic::appIcon(n);
    // The glyph sits in the tile with an inset of 14 % on each side. For 1024 pixels the tile
    // starts at 102.4 and is 819.2 wide, the inset is 114.688, and a design unit comes to 589.824
    // / 18 = 32.768 pixels.
    const double tileTop = 0.1 * n;
    const double tileSide = 0.8 * n;
    const double inset = 0.14 * tileSide;
    const Placement placement{{tileTop + inset, tileTop + tileSide - inset}, (tileSide - 2 * inset) / 18};
    const auto gradient = [&](QPoint p) {
        // t runs from 0 at the tile's top to 1 at its bottom; the 0.5 samples the middle of the
        // pixel row. The left eye is in row 444, so t is (444.5 - 102.4) / 819.2, about 0.418.
        const double t = (p.y() + 0.5 - tileTop) / tileSide;
        return QColor::fromRgbF(float(0.16 + (0.07 - 0.16) * t), float(0.17 + (0.07 - 0.17) * t),
                                float(0.20 + (0.09 - 0.20) * t));
    };
    for (const DesignPoint &p : holes)
        expectColor(icon, placement.pixel(p), gradient(placement.pixel(p)), 3, p.name);
    for (const DesignPoint &p : head)
        expectColor(icon, placement.pixel(p), Qt::white, 0, p.name);
    for (const DesignPoint &p : whiskers)
        expectColor(icon, placement.pixel(p), Qt::white, 0, p.name);

    // The dot's measure is 106.496 here, and its centre lies 1.4 times that in from the tile's top
    // and right edges, at pixel (772, 251).
    const double dot = 0.13 * tileSide;
    const QPoint dotCentre(int(tileTop + tileSide - 1.4 * dot), int(tileTop + 1.4 * dot));
    expectColor(icon, dotCentre, QColor::fromRgbF(0.90f, 0.28f, 0.30f), 2, "red dot");
}

class CatMicIconsetTest : public ::testing::Test
{
protected:
    QTemporaryDir temp;

    // A fatal failure in SetUp keeps the test body from running, so no test writes to an invalid
    // folder.
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }
};

TEST_F(CatMicIconsetTest, WritesTenReadablePngsOfTheirSizes)
{
    // The parent folder does not exist yet, so the export has to create the whole path.
    const QString folder = temp.filePath(u"nested/Kalvoro.iconset"_s);
    ASSERT_NO_THROW(CatMic::exportIconset(folder));

    // The @2x names carry twice the pixels they state, so 32, 256 and 512 each occur under two
    // names.
    const struct
    {
        const char *name;
        int pixels;
    } expected[] = {
        {"icon_16x16.png", 16},        {"icon_16x16@2x.png", 32},    {"icon_32x32.png", 32},
        {"icon_32x32@2x.png", 64},     {"icon_128x128.png", 128},    {"icon_128x128@2x.png", 256},
        {"icon_256x256.png", 256},     {"icon_256x256@2x.png", 512}, {"icon_512x512.png", 512},
        {"icon_512x512@2x.png", 1024},
    };
    QStringList names;
    for (const auto &e : expected) {
        names << QString::fromLatin1(e.name);
        const QString path = QDir(folder).filePath(QString::fromLatin1(e.name));
        QImage png;
        ASSERT_TRUE(png.load(path, "PNG")) << e.name;
        EXPECT_EQ(png.size(), QSize(e.pixels, e.pixels)) << e.name;
        EXPECT_TRUE(png.hasAlphaChannel()) << e.name;
        // Transparent margin, opaque tile.
        EXPECT_EQ(qAlpha(png.pixel(0, e.pixels / 2)), 0) << e.name;
        EXPECT_EQ(qAlpha(png.pixel(e.pixels / 2, e.pixels / 2)), 255) << e.name;
    }
    // entryList returns names in order, so the expected ones are sorted too. Comparing whole lists
    // also catches a file that should not be there.
    names.sort();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), names);
}

TEST_F(CatMicIconsetTest, ExportingAgainReplacesTheFiles)
{
    const QString folder = temp.filePath(u"icons"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile stale(QDir(folder).filePath(u"icon_16x16.png"_s));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("not a picture");
    stale.close();

    // The first export replaces foreign content, the second replaces the export's own files;
    // neither may fail because a file exists.
    ASSERT_NO_THROW(CatMic::exportIconset(folder));
    ASSERT_NO_THROW(CatMic::exportIconset(folder));

    EXPECT_EQ(QImage(stale.fileName(), "PNG").size(), QSize(16, 16));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 10);
}

// Each failure names the path it stopped at with the system's reason; what was written
// before it stays.
TEST_F(CatMicIconsetTest, FailsAtTheFirstPathItCannotWrite)
{
    const QString blocker = temp.filePath(u"plain-file"_s);
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString folder = temp.filePath(u"icons"_s);

    const struct
    {
        const char *name;
        QString target;
        // Runs just before the export. An ASSERT needs a function returning void, and it leaves
        // this function, not the test.
        std::function<void()> prepare;
        QString failingPath;
        QString reason; // empty: any
        QStringList written;
    } cases[] = {
        {"folder under a file",
         blocker + u"/icons"_s,
         [] {},
         blocker + u"/icons"_s,
         QString::fromLocal8Bit(std::make_error_code(std::errc::not_a_directory).message()),
         {}},
        {"icon taken by a folder",
         folder,
         [&] { ASSERT_TRUE(QDir().mkpath(QDir(folder).filePath(u"icon_128x128.png"_s))); },
         QDir(folder).filePath(u"icon_128x128.png"_s),
         {},
         {u"icon_16x16.png"_s, u"icon_16x16@2x.png"_s, u"icon_32x32.png"_s, u"icon_32x32@2x.png"_s}},
    };
    // The second case blocks icon_128x128.png with a folder of that name, so the four smaller
    // icons listed in written must already be there and readable.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        try {
            CatMic::exportIconset(c.target);
            ADD_FAILURE() << "no error";
        } catch (const FileError &error) {
            EXPECT_TRUE(error.message().contains(QDir::toNativeSeparators(c.failingPath))) << error.what();
            // A message ending in a colon and a space would have lost its reason; this also covers
            // the case that accepts any reason.
            EXPECT_FALSE(error.message().endsWith(u": "_s)) << error.what();
            if (!c.reason.isEmpty()) {
                EXPECT_TRUE(error.message().endsWith(c.reason)) << error.what();
            }
        }
        for (const QString &name : c.written)
            EXPECT_FALSE(QImage(QDir(c.target).filePath(name), "PNG").isNull()) << name.toStdString();
    }
    EXPECT_TRUE(QFileInfo(blocker).isFile());
}

// A QML scene on a window of a known background, grabbed once it is on screen.
class SceneTest : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order, so root goes before the window it is shown in and
    // the engine that created it.
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QObject> root;

    // The modules' QML files live in the resources under their URIs.
    void SetUp() override { engine.addImportPath(u"qrc:/"_s); }

    // Failures are recorded and a null image is returned, because a fatal ASSERT cannot be used in
    // a function with a return value. Callers must therefore assert the size before sampling.
    QImage show(const QByteArray &qml, QSize size, const QColor &background)
    {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(u"qrc:/test/Scene.qml"_s));
        root.reset(component.create());
        if (!root) {
            ADD_FAILURE() << component.errorString().toStdString();
            return {};
        }
        // This sets the visual parent; ownership stays with root.
        qobject_cast<QQuickItem *>(root.get())->setParentItem(window.contentItem());
        window.setColor(background);
        window.resize(size);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            ADD_FAILURE() << "window not exposed";
            return {};
        }
        return window.grabWindow().convertToFormat(QImage::Format_ARGB32);
    }
};

TEST_F(SceneTest, CatMicViewPaintsTheGlyphCentredOnItsSmallerSide)
{
    const QImage frame = show(R"(
        import QtQuick
        import Kalvoro.Artwork
        CatMicView { width: 120; height: 90; color: "black"; whiskers: true }
    )",
                              {120, 90}, Qt::yellow);
    ASSERT_EQ(frame.size(), QSize(120, 90));
    // The glyph's square takes the smaller side, 90, and is centred across 120, leaving 15 on each
    // side; 90 / 18 gives 5 pixels per unit.
    const Placement placement{{15, 90}, 5};
    for (const DesignPoint &p : holes)
        expectColor(frame, placement.pixel(p), Qt::yellow, 0, p.name);
    for (const DesignPoint &p : head)
        expectColor(frame, placement.pixel(p), Qt::black, 0, p.name);
    for (const DesignPoint &p : whiskers)
        expectColor(frame, placement.pixel(p), Qt::black, 60, p.name);
    // Beside the glyph's square the window shows through.
    expectColor(frame, {5, 45}, Qt::yellow, 0, "left of the glyph");
    expectColor(frame, {114, 45}, Qt::yellow, 0, "right of the glyph");
}

TEST_F(SceneTest, AppMarkShowsTheTileTheGlyphAndTheRecordingDot)
{
    const QColor background(200, 220, 240);
    const QImage frame = show(R"(
        import QtQuick
        import Kalvoro.Artwork
        AppMark { x: 20; y: 20 }
    )",
                              {140, 140}, background);
    ASSERT_EQ(frame.size(), QSize(140, 140));
    auto *mark = qobject_cast<QQuickItem *>(root.get());
    EXPECT_EQ(QSizeF(mark->implicitWidth(), mark->implicitHeight()), QSizeF(72, 72));
    const Theme theme;
    // The mark is the 72 px tile itself, at (20, 20); the dot and the shadow reach past it.
    const double tile = 20;
    // The glyph is 50 pixels wide inside the 72 pixel tile, with 11 left on each side, so its
    // lower-left corner is at (31, 81).
    const Placement glyph{{tile + 11, tile + 61}, 50.0 / 18};
    expectColor(frame, {int(tile) + 3, 70}, theme.ink(), 0, "tile edge");
    for (const DesignPoint &p : head)
        expectColor(frame, glyph.pixel(p), theme.onInk(), 0, p.name);
    // At 50 px the nose spans a pixel or two; the eyes are wide enough to show the tile.
    for (const DesignPoint &p : {holes[0], holes[1]})
        expectColor(frame, glyph.pixel(p), theme.ink(), 0, p.name);
    // The mark draws its glyph without whiskers, so the bare tile shows at their places.
    for (const DesignPoint &p : whiskers)
        expectColor(frame, glyph.pixel(p), theme.ink(), 0, p.name);
    // The dot's centre lies 3 px in from the tile's top-right corner, its ring just outside it.
    const QPoint dot(int(tile) + 72 - 3, int(tile) + 3);
    expectColor(frame, dot, theme.record(), 0, "dot");
    // The dot's centre is (89, 23), so this point is (97, 23), beyond the tile's right edge at 92;
    // the ring must be painted outside the tile as well.
    expectColor(frame, dot + QPoint(8, 0), theme.surface(), 0, "ring");
    // The shadow falls below the tile, not above it.
    EXPECT_LT(qGray(frame.pixel(70, int(tile) + 72 + 4)), qGray(background.rgb()) - 5);
    expectColor(frame, {70, int(tile) - 10}, background, 0, "above the tile");
}

} // namespace
