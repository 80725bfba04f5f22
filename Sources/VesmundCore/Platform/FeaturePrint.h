#pragma once
#include <QImage>
#include <QString>
#include <optional>
#include <vector>

// Image feature prints, standing in for the platform's vision framework: a fixed-length vector per
// picture, L2-normalised, so that the Euclidean distance of two prints says how alike the pictures
// look. Re-encoded or rescaled copies of one photo lie well below 0.08, small crops, shifts and
// brightness changes between 0.08 and 0.25, unrelated photos far above 0.25.
namespace Platform {

constexpr int kFeatureLength = 116;
// Pictures above this many pixels are not decoded at all.
constexpr qint64 kMaxPicturePixels = 250'000'000;

// The picture of an image file decoded at reduced size (its longer side at most `side`, never
// enlarged), turned upright by its EXIF orientation. Null when it cannot be decoded or is too large.
QImage decodeReduced(const QString& path, int side);

// The print of a decoded picture.
std::vector<float> featurePrint(const QImage& image);
// The print of an image file; none when it cannot be decoded.
std::optional<std::vector<float>> featurePrint(const QString& path);

// Euclidean distance of two prints of equal length.
float featureDistance(const std::vector<float>& a, const std::vector<float>& b);

} // namespace Platform
