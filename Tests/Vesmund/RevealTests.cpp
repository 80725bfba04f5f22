// Every row's "Показать в Finder" goes through one helper: when no file manager answers, an alert over
// the row tells the path, selectable so it can be copied. The startup and duplicates rows used to
// stay silent.
#include "Duplicates.h"
#include "FakeFileManager.h"
#include "LargeFilesView.h"
#include "LeftoversAndDev.h"
#include "StartupView.h"
#include "UiWait.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

namespace {

// The path holds non-ASCII characters; the test expects it to reach the file manager as a file URL
// and to appear unchanged in the alert's informative text.
const QString kPath = QStringLiteral("/home/u/Проекты/site/node_modules");

// One kind of row under test; name appears in failure messages and, reduced to alphanumerics, in
// the generated test name.
struct RevealCase {
    const char* name;
    // The row showing kPath; its reveal button.
    std::function<std::pair<QWidget*, QAbstractButton*>()> make;
};

// Takes the first button whose accessible name starts with "Показать"; nullptr when there is none,
// which the test's ASSERT_NE turns into a failure.
QAbstractButton* revealOf(QWidget* row) {
    for (QAbstractButton* b : row->findChildren<QAbstractButton*>())
        if (b->accessibleName().startsWith(QStringLiteral("Показать"))) return b;
    return nullptr;
}

// Each factory builds a new heap row showing kPath with no-op callbacks; the test takes ownership
// of the row through a unique_ptr.
std::vector<RevealCase> cases() {
    return {
        {"startup",
         [] {
             StartupItem item;
             item.label = QStringLiteral("com.example.sync");
             item.plist = kPath;
             auto* row = new StartupRow(item, [](bool) {});
             // The startup row hands out its reveal button directly; the other rows are searched
             // by accessible name.
             return std::pair<QWidget*, QAbstractButton*>(row, row->revealButton());
         }},
        {"duplicates",
         [] {
             auto* row = new DupRow(DupFile{kPath, std::nullopt, 4096}, std::nullopt, false, [](bool) {});
             return std::pair<QWidget*, QAbstractButton*>(row, revealOf(row));
         }},
        {"large files",
         [] {
             auto* row = new LargeFileRow(LargeFile{kPath, 4096, {}, {}}, false, [](bool) {},
                                          QDateTime::currentDateTimeUtc());
             return std::pair<QWidget*, QAbstractButton*>(row, revealOf(row));
         }},
        {"developer projects",
         [] {
             auto* row = new DevArtifactRow(DevArtifact{kPath, "site", "Зависимости Node.js", 4096, {}, true},
                                            false, [](bool) {}, QDateTime::currentDateTimeUtc());
             return std::pair<QWidget*, QAbstractButton*>(row, revealOf(row));
         }},
    };
}

class EveryReveal : public ::testing::TestWithParam<RevealCase> {};

} // namespace

TEST_P(EveryReveal, WithoutAFileManagerTheAlertTellsTheSelectablePath) {
    // make runs once per test, so every case starts from a fresh row.
    auto [row, button] = GetParam().make();
    std::unique_ptr<QWidget> owner(row);
    ASSERT_NE(button, nullptr);
    row->show();
    {
        // The first fake lives only inside this scope: the click must send exactly one ShowItems
        // call with kPath's file URL, and no failure alert may appear.
        FakeFileManager answers(true, false);
        button->click();
        EXPECT_EQ(answers.calls, QStringList{"ShowItems " + QUrl::fromLocalFile(kPath).toString()});
        EXPECT_EQ(failureAlertOf(row), nullptr);
    }
    // The scope has ended, so the first fake is gone; with this one, the click must record one
    // entry in opened and raise an alert over the row.
    FakeFileManager none(false, false);
    button->click();
    ASSERT_EQ(none.opened.size(), 1);
    QMessageBox* alert = failureAlertOf(row);
    ASSERT_NE(alert, nullptr) << GetParam().name << ": the reveal stayed silent";
    EXPECT_TRUE(alert->informativeText().contains(kPath)) << alert->informativeText().toStdString();
    auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(label, nullptr);
    // The informative label must be selectable by mouse so the path can be copied out of the
    // alert.
    EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The alert is closed and settle() is called before owner destroys the row at the end of the
    // test.
    alert->close();
    settle();
}

// Names are kept to alphanumerics as gtest requires; for example "large files" becomes
// "largefiles".
INSTANTIATE_TEST_SUITE_P(Rows, EveryReveal, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<RevealCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });
