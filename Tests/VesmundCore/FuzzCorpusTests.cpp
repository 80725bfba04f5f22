// Every input the fuzzers ever kept (fuzz/corpus/<target>/) goes once more through its target, under
// this build's sanitizers: a reader that breaks on one of them fails here, in seconds.
#include "Targets.h"

#include <QDir>
#include <QFile>
#include <cstdio>
#include <gtest/gtest.h>

#ifndef KALVORO_FUZZ_CORPUS
#error "KALVORO_FUZZ_CORPUS names the checked-in corpora"
#endif

// Present in a sanitizer build only.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)(void));

namespace {

// The input being replayed, named when a sanitizer or a target's own check stops the process.
QByteArray current;

void nameInput() {
    std::fprintf(stderr, "while replaying %s\n", current.constData());
}

} // namespace

TEST(FuzzCorpus, EveryKeptInputRunsClean) {
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(nameInput);
    Fuzz::onFailure = nameInput;
    const QDir corpora(QStringLiteral(KALVORO_FUZZ_CORPUS));
    const auto targets = Fuzz::targets();
    ASSERT_FALSE(targets.empty());
    QStringList withoutTarget = corpora.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const Fuzz::Target& t : targets) {
        const QString name = QString::fromUtf8(t.name);
        withoutTarget.removeAll(name);
        const QDir folder(corpora.filePath(name));
        const QStringList files = folder.entryList(QDir::Files, QDir::Name);
        EXPECT_FALSE(files.isEmpty()) << "no corpus for " << t.name;
        for (const QString& f : files) {
            QFile file(folder.filePath(f));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
            const QByteArray input = file.readAll();
            current = QFile::encodeName(file.fileName());
            t.run(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
        }
    }
    EXPECT_TRUE(withoutTarget.isEmpty()) << "corpora without a target: " << qPrintable(withoutTarget.join(u' '));
}
