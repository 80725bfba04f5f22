#include <QApplication>
#include <gtest/gtest.h>

// From the application library: the same thread pool headroom the program gives itself.
void leavePoolThreadsForPainting();

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    leavePoolThreadsForPainting();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
