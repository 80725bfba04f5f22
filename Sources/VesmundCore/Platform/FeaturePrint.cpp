#include "Platform/FeaturePrint.h"

#include <algorithm>
#include <cmath>

namespace Platform {

namespace {

constexpr int kSide = 256;        // the square every picture is mapped onto
constexpr int kLayoutGrid = 32;   // luminance layout, kLayoutGrid × kLayoutGrid
constexpr int kDetailGrid = 16;   // gradient energy, kDetailGrid × kDetailGrid
constexpr int kColourGrid = 4;    // two chroma planes, kColourGrid × kColourGrid each
// Shares of the squared distance (they add up to 1), calibrated on the real pictures of the tests.
// The level is the brightness again, on a turn slow enough that black and white lie less than half a
// turn apart: the brightness angle goes round almost twice between them, so on its own it would bring a
// black picture back next to a white one, or a dark grey next to a light grey.
constexpr double kWeights = 0.70 + 0.17 + 0.10 + 0.03 + 0.05;
constexpr double kLayoutShare = 0.70 / kWeights, kDetailShare = 0.17 / kWeights, kBrightnessShare = 0.10 / kWeights,
                 kColourShare = 0.03 / kWeights, kLevelShare = 0.05 / kWeights;
constexpr double kLayoutFloor = 0.03; // luminance spread below which a layout counts as flat
constexpr double kDetailFloor = 0.1;  // the same for the spread of detail
constexpr double kDetailQuiet = 2.0;
constexpr float kGrain = 0.016f; // four levels of 255: gradients below this are noise  // a cell's energy is set against this many times the mean
constexpr double kBrightnessTurn = 4.0; // radians per unit of log brightness
constexpr double kLevelTurn = 1.0;      // log(1.05 / 0.05) = 3.04 radians from black to white
constexpr double kColourTurn = 3.0;
static_assert(kLayoutGrid * kLayoutGrid + 1 + kDetailGrid * kDetailGrid + 1 + 2 + 2 +
                  4 * kColourGrid * kColourGrid ==
              kFeatureLength);

using Plane = std::vector<float>; // row-major, square

// Area averaging from `n` samples onto `m`: for each output sample, the inputs it covers with
// their shares of its width.
struct Span {
    int first;
    std::vector<float> weights;
};
std::vector<Span> spans(int n, int m) {
    std::vector<Span> out(static_cast<size_t>(m));
    const double step = double(n) / m;
    for (int i = 0; i < m; ++i) {
        const double a = i * step, b = (i + 1) * step;
        const int first = int(a), last = std::min(n - 1, int(std::ceil(b)) - 1);
        Span& s = out[size_t(i)];
        s.first = first;
        for (int k = first; k <= last; ++k)
            s.weights.push_back(float((std::min<double>(b, k + 1) - std::max<double>(a, k)) / step));
    }
    return out;
}

// The picture's luminance and chroma, each area-averaged onto kSide × kSide.
void sample(const QImage& picture, Plane& y, Plane& cb, Plane& cr) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    const int w = rgb.width(), h = rgb.height();
    const auto across = spans(w, kSide), down = spans(h, kSide);
    // Rows first: h × kSide for each plane.
    std::vector<float> ry(size_t(h) * kSide), rb(size_t(h) * kSide), rr(size_t(h) * kSide);
    const size_t wide = static_cast<size_t>(w);
    std::vector<float> ly(wide), lb(wide), lr(wide);
    for (int row = 0; row < h; ++row) {
        const uchar* p = rgb.constScanLine(row);
        for (int x = 0; x < w; ++x) {
            const float r = p[3 * x] / 255.f, g = p[3 * x + 1] / 255.f, b = p[3 * x + 2] / 255.f;
            const float l = 0.299f * r + 0.587f * g + 0.114f * b;
            ly[size_t(x)] = l;
            lb[size_t(x)] = 0.564f * (b - l);
            lr[size_t(x)] = 0.713f * (r - l);
        }
        for (int i = 0; i < kSide; ++i) {
            const Span& s = across[size_t(i)];
            float a = 0, c = 0, d = 0;
            for (size_t k = 0; k < s.weights.size(); ++k) {
                a += s.weights[k] * ly[size_t(s.first) + k];
                c += s.weights[k] * lb[size_t(s.first) + k];
                d += s.weights[k] * lr[size_t(s.first) + k];
            }
            ry[size_t(row) * kSide + size_t(i)] = a;
            rb[size_t(row) * kSide + size_t(i)] = c;
            rr[size_t(row) * kSide + size_t(i)] = d;
        }
    }
    y.assign(size_t(kSide) * kSide, 0.f);
    cb.assign(y.size(), 0.f);
    cr.assign(y.size(), 0.f);
    for (int j = 0; j < kSide; ++j) {
        const Span& s = down[size_t(j)];
        for (size_t k = 0; k < s.weights.size(); ++k) {
            const float wgt = s.weights[k];
            const size_t src = (size_t(s.first) + k) * kSide, dst = size_t(j) * kSide;
            for (int i = 0; i < kSide; ++i) {
                y[dst + size_t(i)] += wgt * ry[src + size_t(i)];
                cb[dst + size_t(i)] += wgt * rb[src + size_t(i)];
                cr[dst + size_t(i)] += wgt * rr[src + size_t(i)];
            }
        }
    }
}

// Block means: side n → n / factor.
Plane shrink(const Plane& p, int n, int factor) {
    const int m = n / factor;
    Plane out(size_t(m) * size_t(m), 0.f);
    const float scale = 1.f / float(factor * factor);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            out[size_t(j / factor) * size_t(m) + size_t(i / factor)] += p[size_t(j) * size_t(n) + size_t(i)];
    for (float& v : out)
        v *= scale;
    return out;
}

// Gaussian smoothing (sigma in samples), edges repeated.
Plane smooth(const Plane& p, int n, double sigma) {
    const int radius = int(std::ceil(4 * sigma));
    std::vector<float> k(static_cast<size_t>(2 * radius + 1));
    double total = 0;
    for (int i = -radius; i <= radius; ++i)
        total += k[size_t(i + radius)] = float(std::exp(-0.5 * i * i / (sigma * sigma)));
    for (float& v : k)
        v = float(v / total);
    auto at = [n](int i) { return std::clamp(i, 0, n - 1); };
    Plane tmp(p.size()), out(p.size());
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            float s = 0;
            for (int d = -radius; d <= radius; ++d)
                s += k[size_t(d + radius)] * p[size_t(j) * size_t(n) + size_t(at(i + d))];
            tmp[size_t(j) * size_t(n) + size_t(i)] = s;
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            float s = 0;
            for (int d = -radius; d <= radius; ++d)
                s += k[size_t(d + radius)] * tmp[size_t(at(j + d)) * size_t(n) + size_t(i)];
            out[size_t(j) * size_t(n) + size_t(i)] = s;
        }
    return out;
}

// Appends the values with their mean taken out, scaled to unit length together with one more
// entry for `floor`: a map whose spread is well above the floor fills the part, a flat one leaves
// it to the last entry, so noise on a flat picture is never blown up. Times `weight`.
void appendStandardised(std::vector<float>& v, const Plane& values, double floor, double weight) {
    double mean = 0;
    for (float x : values)
        mean += x;
    mean /= double(values.size());
    double var = 0;
    for (float x : values)
        var += (x - mean) * (x - mean);
    const double n = double(values.size());
    const double spread = std::sqrt(var / n + floor * floor);
    const double scale = weight / (spread * std::sqrt(n));
    for (float x : values)
        v.push_back(float((x - mean) * scale));
    v.push_back(float(weight * floor / spread));
}

void appendAngles(std::vector<float>& v, const std::vector<double>& values, double turn, double weight) {
    const double scale = weight / std::sqrt(double(values.size()));
    for (double q : values)
        v.push_back(float(scale * std::cos(turn * q)));
    for (double q : values)
        v.push_back(float(scale * std::sin(turn * q)));
}

// A picture with transparency as it is seen: over a plain ground that sets its shape off. The colour
// under transparent pixels is whatever the drawing program left (often the glyph's own colour
// everywhere), so an icon or sticker read without its alpha is a flat field, and every such picture
// would look alike. Dark glyphs go on white, light ones on black.
QImage flattened(const QImage& picture) {
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    double weight = 0, light = 0;
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const double a = qAlpha(line[x]) / 255.0;
            weight += a;
            light += a * (0.299 * qRed(line[x]) + 0.587 * qGreen(line[x]) + 0.114 * qBlue(line[x])) / 255.0;
        }
    }
    const int ground = weight > 0 && light / weight > 0.5 ? 0 : 255;
    QImage out(argb.size(), QImage::Format_RGB32);
    if (out.isNull()) return out;
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const int a = qAlpha(in[x]);
            auto over = [&](int c) { return (c * a + ground * (255 - a) + 127) / 255; };
            line[x] = qRgb(over(qRed(in[x])), over(qGreen(in[x])), over(qBlue(in[x])));
        }
    }
    return out;
}

} // namespace

std::vector<float> featurePrint(const QImage& input) {
    std::vector<float> v;
    v.reserve(kFeatureLength);
    const QImage picture = input.hasAlphaChannel() ? flattened(input) : input;
    if (picture.isNull()) {
        v.assign(kFeatureLength, 0.f);
        v[kLayoutGrid * kLayoutGrid] = 1.f;
        return v;
    }
    Plane y, cb, cr;
    sample(picture, y, cb, cr);

    // Layout: luminance on a 32 grid, smoothed by half a cell so that small shifts blur, not jump.
    const Plane layout = shrink(smooth(shrink(y, kSide, 2), kSide / 2, 2.0), kSide / 2, kSide / 2 / kLayoutGrid);
    appendStandardised(v, layout, kLayoutFloor, std::sqrt(kLayoutShare));

    // Detail: gradient magnitude pooled on a 16 grid, each cell against the picture's mean.
    Plane grad(y.size(), 0.f);
    for (int j = 1; j < kSide - 1; ++j)
        for (int i = 1; i < kSide - 1; ++i) {
            const float gx = (y[size_t(j) * kSide + size_t(i + 1)] - y[size_t(j) * kSide + size_t(i - 1)]) / 2;
            const float gy = (y[size_t(j + 1) * kSide + size_t(i)] - y[size_t(j - 1) * kSide + size_t(i)]) / 2;
            // Gradients of grain and compression noise (a few levels) are no detail.
            grad[size_t(j) * kSide + size_t(i)] = std::max(0.f, std::sqrt(gx * gx + gy * gy) - kGrain);
        }
    Plane detail = shrink(smooth(shrink(grad, kSide, 4), kSide / 4, 2.0), kSide / 4, kSide / 4 / kDetailGrid);
    double meanEnergy = 0;
    for (float e : detail)
        meanEnergy += e;
    meanEnergy /= double(detail.size());
    const double quiet = kDetailQuiet * meanEnergy;
    for (float& e : detail)
        e = float(e / std::sqrt(double(e) * e + quiet * quiet + 1e-12));
    appendStandardised(v, detail, kDetailFloor, std::sqrt(kDetailShare));

    // Brightness.
    double mean = 0;
    for (float l : y)
        mean += l;
    mean /= double(y.size());
    appendAngles(v, {std::log(mean + 0.05)}, kBrightnessTurn, std::sqrt(kBrightnessShare));
    appendAngles(v, {std::log(mean + 0.05)}, kLevelTurn, std::sqrt(kLevelShare));

    // Colours.
    std::vector<double> chroma;
    for (const Plane* p : {&cb, &cr})
        for (float c : shrink(*p, kSide, kSide / kColourGrid))
            chroma.push_back(c);
    appendAngles(v, chroma, kColourTurn, std::sqrt(kColourShare));
    return v;
}

std::optional<std::vector<float>> featurePrint(const QString& path) {
    const QImage picture = decodeReduced(path, kSide, true);
    if (picture.isNull()) return std::nullopt;
    return featurePrint(picture);
}

float featureDistance(const std::vector<float>& a, const std::vector<float>& b) {
    double s = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        s += double(a[i] - b[i]) * (a[i] - b[i]);
    return float(std::sqrt(s));
}

float spotDistance(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != size_t(kFeatureLength) || b.size() != size_t(kFeatureLength)) return 0;
    auto largest = [&](size_t from, size_t count) {
        float m = 0;
        for (size_t i = from; i < from + count; ++i)
            m = std::max(m, std::abs(a[i] - b[i]));
        return double(m);
    };
    // Back to standardised units: each part was scaled by its weight over the square root of its cells.
    const double layout = largest(0, kLayoutGrid * kLayoutGrid) * kLayoutGrid / std::sqrt(kLayoutShare);
    const double detail =
        largest(kLayoutGrid * kLayoutGrid + 1, kDetailGrid * kDetailGrid) * kDetailGrid / std::sqrt(kDetailShare);
    // A cell that moved this far (standardised) reads as 0.08. Copies of the real photos move detail
    // by 0.26 at most and the layout by 0.061; a small grainy picture re-encoded from quality 95 to 70
    // moves detail by 0.51; the watermarks' smallest detail move is 0.74.
    constexpr double kSpotLayout = 0.2, kSpotDetail = 0.6, kSpotScale = 0.08;
    // Colours carry little weight in the print, so black and white or sepia of a colour photo stays
    // close to it: the chroma cell that moved most, back from its angle. Copies of the real photos
    // (re-encoded down to quality 40, halved, as PNG, HEIC or CMYK JPEG) move a cell by 0.0055 at most;
    // black and white moves the least colourful one (forest) by 0.045, sepia by 0.042.
    constexpr double kSpotColour = 0.015;
    const size_t colourAt = size_t(kFeatureLength) - 4 * kColourGrid * kColourGrid;
    const size_t cells = 2 * kColourGrid * kColourGrid;
    double colour = 0, strengthA = 0, strengthB = 0;
    for (size_t k = 0; k < cells; ++k) {
        const size_t c = colourAt + k, s = colourAt + cells + k;
        const double chromaA = std::atan2(a[s], a[c]) / kColourTurn;
        const double chromaB = std::atan2(b[s], b[c]) / kColourTurn;
        colour = std::max(colour, std::abs(chromaA - chromaB));
        strengthA += chromaA * chromaA;
        strengthB += chromaB * chromaB;
    }
    // More or less saturation moves a muted photo's cells little, but all of them alike: how strong its
    // colours are, with a floor so that the faint colour of a grey picture is no measure. Copies change
    // it by 2 % at most (moss re-encoded at quality 40), saturation +25 % by 12 % or more.
    constexpr double kStrengthFloor = 0.02, kSpotStrength = 0.06;
    const double strength = std::abs(std::log((std::sqrt(strengthA / double(cells)) + kStrengthFloor) /
                                              (std::sqrt(strengthB / double(cells)) + kStrengthFloor)));
    // The layout is standardised, so a contrast edit leaves it as it was: its spread, kept in the
    // layout's last entry, tells it. Copies of the real photos change the spread by 0.4 % at most,
    // contrast ±5 % by 3.7 % or more.
    constexpr double kSpotSpread = 0.012;
    const size_t spreadAt = size_t(kLayoutGrid * kLayoutGrid);
    const double spread =
        a[spreadAt] > 0 && b[spreadAt] > 0 ? std::abs(std::log(double(a[spreadAt]) / b[spreadAt])) : 0;
    return float(kSpotScale * std::max({layout / kSpotLayout, detail / kSpotDetail, colour / kSpotColour,
                                        strength / kSpotStrength, spread / kSpotSpread}));
}

} // namespace Platform
