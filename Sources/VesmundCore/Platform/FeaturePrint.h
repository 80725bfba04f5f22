#pragma once
#include "Platform/Picture.h"

#include <QImage>
#include <QString>
#include <optional>
#include <vector>

// Image feature prints, standing in for the platform's vision framework: a fixed-length vector per
// picture, of unit length, so that the Euclidean distance of two prints says how alike the pictures
// look. The picture is mapped onto a 256 × 256 square of luminance and described by
//   - its layout: a 32 × 32 grid of smoothed luminance, standardised (the most weight: fine enough
//     that different text lines on one window layout, or the two halves of a photo, differ),
//   - where its detail lies: a 16 × 16 grid of gradient energy, each cell set against the picture's
//     mean energy (a watermark in a quiet corner shows here),
//   - its brightness: the log of the mean luminance as an angle (±10 % moves it by about 0.1), and
//     again on a slow turn that keeps black and white apart (the first goes round almost twice),
//   - its colours: 4 × 4 chroma averages as angles (a little weight).
// Every part has unit length, so the weights alone set the scale.
// A picture with transparency is printed as it is seen: over white, or over black when its glyph is light.
//
// Measured on real photographs (Tests/Fixtures: twelve wallpaper photographs Debian ships, reduced
// to 720 pixels, and eight window screenshots; FeaturePrintTests.CalibrationOnRealPictures):
//   the same picture re-encoded at quality 75 or 40, halved, as PNG, stored sideways with an EXIF
//   orientation, or as HEIC:                                   0.000 – 0.049
//   brightness ±10 %:                                          0.095 – 0.124
//   a corner watermark (4 % of the height):                    0.034 – 0.237: at or above 0.08 on
//       quiet backgrounds (sky, water, dusk), 0.035 – 0.07 on busy ones (wood, leaves, moss)
//   5 % cropped (2.5 % off each side):                         0.066 – 0.394: under 0.25 on half of
//       the photographs, up to 0.40 on dense textures (cups, moss, forest)
//   different photographs:                                     0.777 – 1.486
//   the two halves of a photo, a photo and its half:           0.385 – 1.262
//   screenshots of one window layout with different text:      0.252 – 0.399
//   plain pictures: black and white, 10 % and 60 % grey:       0.45, 0.32
namespace Platform {

constexpr int kFeatureLength = 1025 + 257 + 2 + 2 + 64;

// The print of a decoded picture.
std::vector<float> featurePrint(const QImage& image);
// The print of an image file (decoded at reduced size); none when it cannot be decoded.
std::optional<std::vector<float>> featurePrint(const QString& path);

// Euclidean distance of two prints of equal length.
float featureDistance(const std::vector<float>& a, const std::vector<float>& b);

// How much one spot of the picture changed, on the scale of the distance: the layout, detail or
// colour cell that moved most, the strength of its colours or the spread of its luminance (its
// contrast). A watermark, stamp or date imprint on a busy photo hardly moves the Euclidean distance
// (0.035 – 0.07 above) but moves its own cell of the detail map three times as far as any copy does.
// Measured at one pixel size, as the photo library compares (PicturesLibrary tests):
//   the real photos re-encoded from quality 95 to 60:                                0.003 – 0.024
//   a small grainy picture (320 × 240) re-encoded from quality 95 to 70:            0.067
//   a corner watermark on the real photos:                                          0.099 – 0.44
//   black and white, or sepia, of the real photos in colour:                        0.22 – 1.2
//   contrast ±15 %:                                                                 0.37 – 1.1
//   saturation +25 % of the real photos in colour:                                  0.17 or more
// 0 for prints of another length.
float spotDistance(const std::vector<float>& a, const std::vector<float>& b);

} // namespace Platform
