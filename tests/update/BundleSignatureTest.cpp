/*
 * Checks that a bundle's listing names its files and links, and that a signed bundle stops
 * verifying once it is altered. Each case of the second test builds and signs a fresh bundle,
 * makes one change, and verifies it twice: with the public key, and without one, where the
 * signature is not required but the contents must still match the listing.
 */
#include "UpdateTestSupport.h"

#include "update/BundleSignature.h"
#include "update/Ed25519.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace kalvoro::test {
namespace {

TEST(BundleSignatureTest, ListsEveryFileAndLink)
{
    QTemporaryDir dir;
    const QString bundle = dir.path() + u"/Kalvoro.app"_s;
    writeBundle(bundle, {});
    const QJsonObject files =
        QJsonDocument::fromJson(bundle_signature::describe(bundle)).object()[u"files"_s].toObject();
    EXPECT_EQ(files.keys(),
              (QStringList{u"Contents/Info.json"_s, u"Contents/bin/kalvoro"_s, u"Contents/lib/libkalvoro-test.so.1"_s,
                           u"Contents/lib/libkalvoro-test.so.1.0"_s}));
    EXPECT_EQ(files[u"Contents/bin/kalvoro"_s].toObject()[u"executable"_s], true);
    // A link is recorded by the target it names, not by the contents behind it.
    EXPECT_EQ(files[u"Contents/lib/libkalvoro-test.so.1"_s].toObject()[u"symlink"_s], u"libkalvoro-test.so.1.0"_s);
    // A SHA-256 digest has 32 bytes, written as 64 hex digits.
    EXPECT_EQ(files[u"Contents/Info.json"_s].toObject()[u"sha256"_s].toString().size(), 64);
}

TEST(BundleSignatureTest, FailsOnAnyDifference)
{
    const ed25519::KeyPair keys = ed25519::generate();
    const struct
    {
        const char *name;
        std::function<void(const QString &)> change;
        bool verifiesWithKey;
        bool verifiesWithoutKey;
    } cases[] = {
        {"untouched", [](const QString &) {}, true, true},
        {"changed file", [](const QString &b) { writeFile(b + u"/Contents/Info.json"_s, "{}"); }, false, false},
        {"extra file", [](const QString &b) { writeFile(b + u"/Contents/lib/extra.so"_s, "x"); }, false, false},
        {"missing file", [](const QString &b) { QFile::remove(b + u"/Contents/lib/libkalvoro-test.so.1.0"_s); }, false,
         false},
        {"link retargeted",
         [](const QString &b) {
             QFile::remove(b + u"/Contents/lib/libkalvoro-test.so.1"_s);
             // QFile::link does not replace an existing file, hence the removal first. The new
             // target exists inside the bundle, so the link still resolves and the changed target
             // alone must be noticed.
             QFile::link(u"../bin/kalvoro"_s, b + u"/Contents/lib/libkalvoro-test.so.1"_s);
         },
         false, false},
        {"made executable",
         [](const QString &b) {
             QFile::setPermissions(b + u"/Contents/Info.json"_s,
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
         },
         false, false},
        {"listing edited and re-read",
         [](const QString &b) {
             QFile listing(b + u"/Contents/CodeResources.json"_s);
             ASSERT_TRUE(listing.open(QIODevice::Append));
             // A trailing space leaves the JSON's meaning intact, so the files still match the
             // listing, but the signed bytes differ and the check with the key must fail.
             listing.write(" ");
         },
         false, true},
        {"no signature file", [](const QString &b) { QFile::remove(b + u"/Contents/CodeResources.sig"_s); }, false,
         true},
        {"no listing", [](const QString &b) { QFile::remove(b + u"/Contents/CodeResources.json"_s); }, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString bundle = dir.path() + u"/Kalvoro.app"_s;
        // Signing has to come before the change, and a new folder for each case keeps changes from
        // adding up.
        writeBundle(bundle, {});
        bundle_signature::sign(bundle, keys.secretKey);
        c.change(bundle);
        EXPECT_EQ(bundle_signature::verify(bundle, keys.publicKey), c.verifiesWithKey);
        EXPECT_EQ(bundle_signature::verify(bundle, std::nullopt), c.verifiesWithoutKey);
    }
}

} // namespace
} // namespace kalvoro::test
