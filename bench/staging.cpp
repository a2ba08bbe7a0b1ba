// Staging-folder benchmark: what the folder-identity checks cost on the roads
// that ask them, in a private sandbox. The running-engine test asks isBelow
// once per process of the engine's name; SET and the imports ask within for
// the new folder beside a staged tree of N folders of 10 files of 4 KiB
// (N = 10, 100, 1000), then move the tree with CStagingFolder::move, whose
// copy (CGlobal::copyFolder) is timed alone too; the test at the moment of
// use and the removal of such a tree are timed on their own. SET's refusal of
// a full folder that is not the program's is timed for trees of 5 to 100,000
// entries: told from the folder's own listing, it costs the same at any size.
// Run: bench/staging.sh.
#include "tests/support/sandbox.h"

#include "common/src/folderidentity.h"
#include "common/src/global.h"
#include "common/src/stagingfolder.h"
#include "src/settings/setcommandexecutor.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>
#include <memory>
#include <set>

namespace {

std::unique_ptr<oxutest::Sandbox> sandbox;

void writeTree(const QString& root, int folders)
{
    const QByteArray content(4096, 'x');
    for (int f = 0; f < folders; ++f) {
        const QString folder = root + QStringLiteral("/c%1/f%2").arg(f % 10).arg(f);
        QDir().mkpath(folder);
        for (int i = 0; i < 10; ++i) {
            QFile file(folder + QStringLiteral("/file%1.bin").arg(i));
            file.open(QIODevice::WriteOnly);
            file.write(content);
        }
    }
}

// A staged tree of N folders, made once per size.
QString stagedTree(int folders)
{
    const QString folder = sandbox->path(QStringLiteral("var/tmp/oxu/staged%1").arg(folders));
    if (!CStagingFolder::hasMarker(folder)) {
        CStagingFolder::prepare(folder);
        writeTree(folder, folders);
        QDir().mkpath(folder + QStringLiteral("/x64"));
        QFile engine(folder + QStringLiteral("/x64/zqpux_bin_x64"));
        engine.open(QIODevice::WriteOnly);
    }
    return folder;
}

void BM_IsBelowForAnEngineProcess(benchmark::State& state)
{
    const QString folder = stagedTree(10);
    const QString exe = folder + QStringLiteral("/x64/zqpux_bin_x64");
    for (auto _ : state)
        benchmark::DoNotOptimize(folderidentity::isBelow(exe, folder));
}
BENCHMARK(BM_IsBelowForAnEngineProcess);

// SET's test of a new folder beside the one in use: the tree of the folder in
// use is walked by identity for a bind mount of one of its folders.
void BM_WithinForANewFolderBesideTheStagedTree(benchmark::State& state)
{
    const QString folder = stagedTree(int(state.range(0)));
    const QString value = sandbox->path(QStringLiteral("var/tmp/oxu/new"));
    for (auto _ : state)
        benchmark::DoNotOptimize(folderidentity::within(value, folder));
}
BENCHMARK(BM_WithinForANewFolderBesideTheStagedTree)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_CopyStagedTree(benchmark::State& state)
{
    const QString from = stagedTree(int(state.range(0)));
    const QString to = sandbox->path(QStringLiteral("var/tmp/oxu/copy"));
    for (auto _ : state) {
        state.PauseTiming();
        QDir(to).removeRecursively();
        state.ResumeTiming();
        if (!CGlobal::copyFolder(from, to, QStringList(), true, false, false, QStringList(), -1))
            state.SkipWithError("copy failed");
    }
}
BENCHMARK(BM_CopyStagedTree)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_MoveStagedTree(benchmark::State& state)
{
    const QString from = stagedTree(int(state.range(0)));
    const QString to = sandbox->path(QStringLiteral("var/tmp/oxu/next"));
    for (auto _ : state) {
        state.PauseTiming();
        QDir(to).removeRecursively();
        CStagingFolder::prepare(to);
        state.ResumeTiming();
        if (CStagingFolder::move(from, to) != CStagingFolder::Outcome::Ready)
            state.SkipWithError("move failed");
    }
}
BENCHMARK(BM_MoveStagedTree)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// The test at the moment of use, which every road that reads the folder asks:
// each entry is looked at once, for its kind, owner, mode and mount.
void BM_CheckForUseOfTheStagedTree(benchmark::State& state)
{
    const QString folder = stagedTree(int(state.range(0)));
    for (auto _ : state) {
        if (CStagingFolder::checkForUse(folder) != CStagingFolder::Outcome::Ready)
            state.SkipWithError("not usable");
    }
}
BENCHMARK(BM_CheckForUseOfTheStagedTree)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A folder of someone else's of N entries: breadth first, each folder holds
// 3 folders and 7 empty files, so the tree goes several levels down.
QString unmarkedTree(int entries)
{
    static std::set<int> made;
    const QString root = sandbox->path(QStringLiteral("var/tmp/full%1").arg(entries));
    if (made.insert(entries).second) {
        QDir().mkpath(root);
        QStringList folders{root};
        int count = 0;
        for (int next = 0; count < entries; ++next) {
            const QString folder = folders.at(next);
            for (int i = 0; i < 10 && count < entries; ++i, ++count) {
                if (i < 3) {
                    folders << folder + QStringLiteral("/d%1").arg(i);
                    QDir().mkdir(folders.last());
                } else {
                    QFile(folder + QStringLiteral("/f%1").arg(i)).open(QIODevice::WriteOnly);
                }
            }
        }
    }
    return root;
}

// SET and the imports refuse a full folder that is not the program's before
// any walk of its tree (which took seconds on a huge one and hung on a hung
// mount), beside a folder in use.
void BM_RefuseAFullUnmarkedFolder(benchmark::State& state)
{
    const QString current = stagedTree(10);
    const QString value = unmarkedTree(int(state.range(0)));
    for (auto _ : state) {
        QString why;
        if (CSetCommandExecutor::isStagingDirectoryAcceptable(value, current, why) ||
            why != QLatin1String("Target directory is not empty"))
            state.SkipWithError("not refused as full");
    }
}
BENCHMARK(BM_RefuseAFullUnmarkedFolder)
    ->Arg(5)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

// The one remover, as the previous staging folder's removal uses it: each
// entry is looked at for a mount before it is unlinked.
void BM_RemoveStagedTree(benchmark::State& state)
{
    const QString from = stagedTree(int(state.range(0)));
    const QString copy = sandbox->path(QStringLiteral("var/tmp/oxu/removed"));
    for (auto _ : state) {
        state.PauseTiming();
        QDir(copy).removeRecursively();
        CGlobal::copyFolder(from, copy, QStringList(), true, false, false, QStringList(), -1);
        state.ResumeTiming();
        if (!CGlobal::removeFolder(copy))
            state.SkipWithError("removal failed");
    }
}
BENCHMARK(BM_RemoveStagedTree)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    sandbox = std::make_unique<oxutest::Sandbox>();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sandbox.reset();
    return 0;
}
