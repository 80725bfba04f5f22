#include "Platform/FeaturePrint.h"

#include <QFile>
#include <QImageReader>
#include <cmath>

namespace Platform {

namespace {
// Weights of the parts of a print, calibrated on generated photos (see the feature print tests):
// the shape of the light, the colours, the overall brightness and contrast.
constexpr int kGrid = 9;       // luminance grid, kGrid × kGrid
constexpr int kColourGrid = 4; // two chroma planes, kColourGrid × kColourGrid each
constexpr float kColourWeight = 0.9f;
constexpr float kBrightnessWeight = 1.3f;
constexpr float kContrastWeight = 0.8f;
static_assert(kGrid * kGrid + 2 * kColourGrid * kColourGrid + 3 == kFeatureLength);
} // namespace

QImage decodeReduced(const QString& path, int side) {
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid()) {
        if (qint64(size.width()) * size.height() > kMaxPicturePixels) return {};
        // JPEG scales while decoding, so a camera photo never lands in memory at full size.
        if (size.width() > side || size.height() > side)
            reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    if (image.isNull()) return {};
    if (image.width() > side || image.height() > side)
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

std::vector<float> featurePrint(const QImage& picture) {
    constexpr int cells = kGrid * 4; // each grid cell averages 4 × 4 samples
    const QImage small = picture.convertToFormat(QImage::Format_RGB32)
                             .scaled(cells, cells, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    std::vector<float> y(cells * cells), cb(cells * cells), cr(cells * cells);
    double mean = 0;
    for (int row = 0; row < cells; ++row) {
        const QRgb* line = reinterpret_cast<const QRgb*>(small.constScanLine(row));
        for (int col = 0; col < cells; ++col) {
            const float r = qRed(line[col]) / 255.f, g = qGreen(line[col]) / 255.f,
                        b = qBlue(line[col]) / 255.f;
            const float l = 0.299f * r + 0.587f * g + 0.114f * b;
            y[row * cells + col] = l;
            cb[row * cells + col] = 0.564f * (b - l);
            cr[row * cells + col] = 0.713f * (r - l);
            mean += l;
        }
    }
    mean /= cells * cells;
    std::vector<float> v(kFeatureLength, 0.f);
    // Luminance shape: block averages, zero mean, unit length.
    const int block = cells / kGrid;
    double norm = 0;
    for (int gy = 0; gy < kGrid; ++gy)
        for (int gx = 0; gx < kGrid; ++gx) {
            double s = 0;
            for (int dy = 0; dy < block; ++dy)
                for (int dx = 0; dx < block; ++dx)
                    s += y[(gy * block + dy) * cells + gx * block + dx];
            const float cell = float(s / (block * block) - mean);
            v[gy * kGrid + gx] = cell;
            norm += double(cell) * cell;
        }
    const double spread = std::sqrt(norm / (kGrid * kGrid));
    if (norm > 1e-12)
        for (int i = 0; i < kGrid * kGrid; ++i)
            v[i] = float(v[i] / std::sqrt(norm));
    // Colours: coarse chroma averages.
    const int cblock = cells / kColourGrid;
    int at = kGrid * kGrid;
    for (const std::vector<float>* plane : {&cb, &cr})
        for (int gy = 0; gy < kColourGrid; ++gy)
            for (int gx = 0; gx < kColourGrid; ++gx) {
                double s = 0;
                for (int dy = 0; dy < cblock; ++dy)
                    for (int dx = 0; dx < cblock; ++dx)
                        s += (*plane)[(gy * cblock + dy) * cells + gx * cblock + dx];
                v[at++] = kColourWeight * float(s / (cblock * cblock));
            }
    v[at++] = kBrightnessWeight * float(mean);
    v[at++] = kContrastWeight * float(spread);
    v[at++] = 0.f;
    double total = 0;
    for (float x : v)
        total += double(x) * x;
    if (total < 1e-18) {
        v.back() = 1.f; // a black picture
        return v;
    }
    const float scale = float(1.0 / std::sqrt(total));
    for (float& x : v)
        x *= scale;
    return v;
}

std::optional<std::vector<float>> featurePrint(const QString& path) {
    const QImage picture = decodeReduced(path, 256);
    if (picture.isNull()) return std::nullopt;
    return featurePrint(picture);
}

float featureDistance(const std::vector<float>& a, const std::vector<float>& b) {
    double s = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        s += double(a[i] - b[i]) * (a[i] - b[i]);
    return float(std::sqrt(s));
}

} // namespace Platform
