#include "MenuBar.h"
#include "Shared.h"
#include "VesmundApp.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

QUrl file(const char* path) {
    return QUrl::fromLocalFile(QString::fromUtf8(path));
}

TEST(ServiceProvider, ChoosesTheFirstBundleWithTheExactExtension) {
    struct Case {
        const char* what;
        QList<QUrl> items;
        std::optional<QUrl> chosen;
    };
    const std::vector<Case> cases = {
        {"a text file and a bundle",
         {file("/x/notes.txt"), file("/Applications/A.app")},
         file("/Applications/A.app")},
        {"two bundles: the first",
         {file("/Applications/B.app"), file("/Applications/A.app")},
         file("/Applications/B.app")},
        {"capitals are not the extension", {file("/Applications/A.APP")}, std::nullopt},
        {"a folder location with a trailing slash",
         {file("/Applications/C.app/")},
         file("/Applications/C.app/")},
        {"a hidden name is no extension", {file("/x/.app")}, std::nullopt},
        {"nothing handed over", {}, std::nullopt},
        {"not all file locations",
         {QUrl(QStringLiteral("https://example.org/A.app")), file("/B.app")},
         std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServiceProvider::chooseApplication(c.items), c.chosen) << c.what;
}

TEST(ServiceProvider, PostsTheRequestAfterActivatingOrAnswersWithTheText) {
    ServiceProvider provider;
    int activated = 0;
    QVariantList requests;
    QObject::connect(&provider, &ServiceProvider::activateRequested, [&] { ++activated; });
    QObject::connect(&VesmundNotifier::shared(), &VesmundNotifier::vesmundUninstallRequest, &provider,
                     [&](const QVariant& v) { requests.append(v); });
    EXPECT_EQ(provider.uninstallPaths({QStringLiteral("/x/readme.txt")}),
              QStringLiteral("Выберите программу (.app)"));
    EXPECT_EQ(provider.uninstallPaths({QStringLiteral("relative/A.app")}),
              QStringLiteral("Выберите программу (.app)"));
    EXPECT_EQ(activated, 0);
    EXPECT_EQ(requests.size(), 0);
    EXPECT_EQ(
        provider.uninstallPaths({QStringLiteral("/x/readme.txt"), QStringLiteral("/Applications/Тест.app")}),
        std::nullopt);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(activated, 1);
    EXPECT_EQ(fileLocation(requests.first()), QStringLiteral("/Applications/Тест.app"));
}

TEST(ServiceProvider, CommandLinePathsAfterTheOption) {
    EXPECT_EQ(VesmundApp::uninstallArguments({QStringLiteral("kalvoro")}), std::nullopt);
    const auto paths =
        VesmundApp::uninstallArguments({QStringLiteral("kalvoro"), QStringLiteral("--uninstall"),
                                        QStringLiteral("/Applications/A.app"), QStringLiteral("B.app")});
    ASSERT_TRUE(paths);
    ASSERT_EQ(paths->size(), 2);
    EXPECT_EQ(paths->at(0), QStringLiteral("/Applications/A.app"));
    EXPECT_EQ(paths->at(1), QDir::currentPath() + QLatin1String("/B.app"));
}

} // namespace
