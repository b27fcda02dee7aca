// HTTPS with a test CA made for the run: a certificate the client trusts works; one it
// does not trust fails the handshake and reads as the service being unreachable.

#include "ServerTestSupport.h"

#include "server/UserFacingError.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>

using namespace Qt::StringLiterals;

namespace kalvoro::test {
namespace {

// Needs the openssl program on the PATH. A failed start, a run of more than 60 seconds and a
// non-zero exit code all end in false, and the program's error output goes into the test failure.
// The result is returned so that the caller can stop before using files that were not made.
bool openssl(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(u"openssl"_s, arguments);
    if (!process.waitForFinished(60'000) || process.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << text(arguments.join(u' ')) << ": "
                      << process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// A CA and a server certificate for 127.0.0.1 signed by it, in `folder`.
void makeIdentity(const QString &folder, const QString &name)
{
    // Works in three steps that build on each other: a self-signed CA, then a key with a signing
    // request, then the certificate that the CA signs from that request.
    const QString ca = name + u"-ca"_s;
    QFile extensions(QDir(folder).filePath(name + u".ext"_s));
    ASSERT_TRUE(extensions.open(QIODevice::WriteOnly));
    // The client connects to an address and not to a name, so the address has to be listed as an
    // IP entry among the alternative names.
    extensions.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n");
    extensions.close();
    // Shared by the CA and the server key. With -nodes the private keys are written without a
    // passphrase, so they can be loaded without asking for one.
    const QStringList ec = {u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s};
    ASSERT_TRUE(openssl(folder, QStringList{u"req"_s, u"-x509"_s} + ec +
                                    QStringList{u"-keyout"_s, ca + u".key"_s, u"-out"_s, ca + u".pem"_s, u"-days"_s,
                                                u"2"_s, u"-subj"_s, u"/CN=Kalvoro test CA "_s + name, u"-addext"_s,
                                                u"basicConstraints=critical,CA:TRUE"_s, u"-addext"_s,
                                                u"keyUsage=critical,keyCertSign,cRLSign"_s}));
    ASSERT_TRUE(openssl(folder, QStringList{u"req"_s} + ec +
                                    QStringList{u"-keyout"_s, name + u".key"_s, u"-out"_s, name + u".csr"_s, u"-subj"_s,
                                                u"/CN=127.0.0.1"_s}));
    // The extensions are given at signing, because that is when the certificate gets them; the
    // request above was made without any.
    ASSERT_TRUE(openssl(folder, {u"x509"_s, u"-req"_s, u"-in"_s, name + u".csr"_s, u"-CA"_s, ca + u".pem"_s,
                                 u"-CAkey"_s, ca + u".key"_s, u"-CAcreateserial"_s, u"-days"_s, u"2"_s, u"-out"_s,
                                 name + u".pem"_s, u"-extfile"_s, name + u".ext"_s}));
}

class Https : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both identities are made in the same way, each with its own CA. The only difference is
        // that the CA of "trusted" is added below and that of "stranger" is not.
        makeIdentity(folder.path(), u"trusted"_s);
        makeIdentity(folder.path(), u"stranger"_s);
        previous = QSslConfiguration::defaultConfiguration();
        // Starting from a copy of the previous configuration adds one CA and keeps the other
        // settings.
        QSslConfiguration configuration = previous;
        configuration.addCaCertificates(QDir(folder.path()).filePath(u"trusted-ca.pem"_s));
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    // The default configuration applies to the whole process, so the saved one is put back for the
    // tests that follow.
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(previous); }

    TlsIdentity identity(const QString &name) const
    {
        return {text(QDir(folder.path()).filePath(name + u".pem"_s)),
                text(QDir(folder.path()).filePath(name + u".key"_s))};
    }

    QTemporaryDir folder;
    QSslConfiguration previous;
};

TEST_F(Https, ATrustedCertificateWorksAnUntrustedOneReadsAsServiceUnreachable)
{
    // Created after SetUp() has changed the default configuration. The same manager serves both
    // halves of the test, so the different outcomes come from the certificates.
    QNetworkAccessManager network;
    LoopbackHttpServer trusted(identity(u"trusted"_s));
    trusted.serve("GET", "/v1/me", ScriptedResponse::json(userJSON()));
    const auto me = run(api::Client(trusted.url("/v1"), network).getMe());
    ASSERT_TRUE(std::holds_alternative<api::Ok<User>>(me));
    EXPECT_EQ(trusted.url("/v1").scheme(), u"https"_s);

    LoopbackHttpServer stranger(identity(u"stranger"_s));
    stranger.serve("GET", "/v1/me", ScriptedResponse::json(userJSON()));
    const auto error = failure<api::ClientError>(api::Client(stranger.url("/v1"), network).getMe());
    // The client wraps the handshake failure in its own error; the network code and the list of
    // SSL errors are in the cause.
    const auto transport = cause<TransportError>(error);
    EXPECT_EQ(transport.code(), QNetworkReply::SslHandshakeFailedError);
    EXPECT_FALSE(transport.sslErrors().isEmpty());
    const auto shown = UserFacingError::from(error);
    EXPECT_EQ(shown.kind, UserFacingError::Kind::serverDown);
    EXPECT_EQ(shown.title, u"Сервер Kalvoro сейчас не отвечает"_s);
    EXPECT_TRUE(stranger.requests().empty()); // nothing was sent over the untrusted channel
    network.clearConnectionCache();
}

} // namespace
} // namespace kalvoro::test
