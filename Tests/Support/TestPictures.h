#pragma once
// The real pictures kept in Tests/Fixtures (see its README), found through KALVORO_TEST_PICTURES,
// which CTest sets; to run a suite by hand, set it to that folder. With them, the edits the photo
// tests make of a real photo.
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <algorithm>

inline QString testPicture(const QString& rel) {
    return qEnvironmentVariable("KALVORO_TEST_PICTURES", QStringLiteral("/KALVORO_TEST_PICTURES-unset")) + u'/' + rel;
}

// The photographs of Tests/Fixtures/photos (wallpaper photographs Debian ships, reduced).
inline QStringList realPhotos() {
    QStringList out;
    for (const char* n : {"boats", "cups", "dusk", "facade", "fog", "forest", "kite", "lake", "leaf", "moss",
                          "pier", "shore"})
        out << QString::fromLatin1(n);
    return out;
}

// Every channel times `factor`: a brightness edit.
inline QImage scaledBy(const QImage& p, double factor) {
    QImage b = p.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < b.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(b.scanLine(y));
        for (int x = 0; x < b.width(); ++x)
            line[x] = qRgb(qMin(255, int(qRed(line[x]) * factor + 0.5)),
                           qMin(255, int(qGreen(line[x]) * factor + 0.5)),
                           qMin(255, int(qBlue(line[x]) * factor + 0.5)));
    }
    return b;
}

// Every channel spread `factor` times as far from mid-grey: a contrast edit.
inline QImage contrastBy(const QImage& p, double factor) {
    QImage b = p.convertToFormat(QImage::Format_RGB32);
    const auto spread = [factor](int c) { return qBound(0, int((c - 128) * factor + 128.5), 255); };
    for (int y = 0; y < b.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(b.scanLine(y));
        for (int x = 0; x < b.width(); ++x)
            line[x] = qRgb(spread(qRed(line[x])), spread(qGreen(line[x])), spread(qBlue(line[x])));
    }
    return b;
}

// Every colour `factor` times as far from its grey: a saturation edit.
inline QImage saturatedBy(const QImage& p, double factor) {
    QImage b = p.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < b.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(b.scanLine(y));
        for (int x = 0; x < b.width(); ++x) {
            const int g = qGray(line[x]);
            const auto away = [&](int c) { return qBound(0, int(g + (c - g) * factor + 0.5), 255); };
            line[x] = qRgb(away(qRed(line[x])), away(qGreen(line[x])), away(qBlue(line[x])));
        }
    }
    return b;
}

// The photo in brown tones of its own luminance: a colour edit that keeps every shape and brightness.
inline QImage sepia(const QImage& p) {
    QImage b = p.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < b.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(b.scanLine(y));
        for (int x = 0; x < b.width(); ++x) {
            const int g = qGray(line[x]);
            line[x] = qRgb(qMin(255, int(g * 1.07 + 0.5)), g, int(g * 0.82 + 0.5));
        }
    }
    return b;
}

// A "© Kalvoro" mark, 4 % of the picture's height, in the lower right corner; null when the mark's
// picture cannot be read.
inline QImage watermarked(const QImage& p) {
    QImage mark(testPicture("watermark.png"));
    if (mark.isNull()) return {};
    mark = mark.scaledToHeight(std::max(8, p.height() * 4 / 100), Qt::SmoothTransformation);
    QImage out = p.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&out);
    painter.drawImage(out.width() - mark.width() - out.width() * 2 / 100,
                      out.height() - mark.height() - out.height() * 2 / 100, mark);
    return out;
}
