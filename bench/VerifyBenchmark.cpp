// Verifying a 200 MiB release archive (size, SHA-256 and the Ed25519 signature, over the
// file mapped into memory) against the two passes over the same bytes that check needs,
// done by the system's tools: `sha256sum F && sha512sum F` (Ed25519 hashes the message with
// SHA-512). Prints the ratio; the target is at most 1.3.

#include "update/Ed25519.h"
#include "update/UpdateManifest.h"
#include "update/Updater.h"

#include "RatioReporter.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kalvoro;

namespace {

constexpr qint64 kArchiveSize = qint64(200) << 20;

// One archive of random bytes with its manifest, made on first use and shared by both
// benchmarks so they read exactly the same file.
class Archive
{
public:
    static Archive &shared()
    {
        static Archive archive;
        return archive;
    }

    QString path() const { return m_dir.filePath(QStringLiteral("Kalvoro.zip")); }
    const UpdateManifest &manifest() const { return m_manifest; }
    const QString &publicKey() const { return m_publicKey; }

private:
    Archive()
    {
        if (!m_dir.isValid())
            std::abort();
        QByteArray bytes(kArchiveSize, Qt::Uninitialized);
        std::mt19937_64 random(7);
        for (qsizetype i = 0; i + 8 <= bytes.size(); i += 8) {
            const quint64 value = random();
            std::memcpy(bytes.data() + i, &value, 8);
        }
        QFile file(path());
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            std::abort();
        file.close();

        const ed25519::KeyPair keys = ed25519::generate();
        m_publicKey = QString::fromLatin1(keys.publicKey.toBase64());
        m_manifest.size = bytes.size();
        m_manifest.sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        m_manifest.signature = QString::fromLatin1(ed25519::sign(bytes, keys.secretKey).toBase64());
    }

    QTemporaryDir m_dir;
    UpdateManifest m_manifest;
    QString m_publicKey;
};

void BM_Verify(benchmark::State &state)
{
    const Archive &archive = Archive::shared();
    for (auto _ : state)
        Updater::verify(archive.path(), archive.manifest(), archive.publicKey());
    state.SetBytesProcessed(state.iterations() * kArchiveSize);
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(5);

void BM_Sha256sumThenSha512sum(benchmark::State &state)
{
    const std::string command = "sha256sum '" + Archive::shared().path().toStdString() + "' >/dev/null && sha512sum '" +
                                Archive::shared().path().toStdString() + "' >/dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("sha256sum or sha512sum failed");
    state.SetBytesProcessed(state.iterations() * kArchiveSize);
}
BENCHMARK(BM_Sha256sumThenSha512sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(5);

} // namespace

int main(int argc, char **argv)
{
    // Repetitions of the two alternate, so a machine busy with other work weighs on both alike.
    std::vector<char *> arguments(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave);
    int count = int(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    Archive::shared();
    kalvoro::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto verify = reporter.median("BM_Verify");
    const auto tools = reporter.median("BM_Sha256sumThenSha512sum");
    if (verify && tools)
        std::printf("verify / (sha256sum && sha512sum), medians: %.2f (target <= 1.30)\n", *verify / *tools);
    benchmark::Shutdown();
    return 0;
}
