#pragma once
// The real pictures kept in Tests/Fixtures (see its README), found through KALVORO_TEST_PICTURES,
// which CTest sets; to run a suite by hand, set it to that folder.
#include <QString>
#include <QtGlobal>

inline QString testPicture(const QString& rel) {
    return qEnvironmentVariable("KALVORO_TEST_PICTURES", QStringLiteral("/KALVORO_TEST_PICTURES-unset")) + u'/' + rel;
}
