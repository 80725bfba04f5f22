/*
 * Builds the images and encoded files that photo tests feed to the program, all deterministic for
 * the same arguments. photo paints a seeded synthetic picture, and jpeg, png, gif, cmykJpeg and
 * progressiveJpeg encode it. gif and cmykJpeg write their bytes by hand or through libjpeg
 * directly, so their exact form is fixed here. claimingSize, withOrientation, withExifDate and
 * withCrowdedExif take finished JPEG bytes and rewrite the frame header or splice in an APP1
 * segment right after the first two bytes. cutOut draws a flat shape on a transparent square.
 */
#include "PhotoFixtures.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QPolygonF>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <jpeglib.h>

namespace PhotoFixtures {

// A picture made only from `seed`: a two-colour gradient, soft blobs blended over it, three
// straight edges that shift the colour on one side, and per-pixel grain. Equal seeds give equal
// pixels.
QImage photo(int width, int height, quint32 seed) {
    QRandomGenerator gen(seed * 7919u + 13u);
    auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * gen.generateDouble(); };
    struct Blob {
        double x, y, r, cr, cg, cb, a;
    };
    std::vector<Blob> blobs;
    // Between 10 and 17 blobs, since bounded(8) yields 0 to 7.
    const int count = 10 + int(gen.bounded(8));
    for (int i = 0; i < count; ++i)
        blobs.push_back({uniform(0, 1), uniform(0, 1), uniform(0.05, 0.35), uniform(0, 255), uniform(0, 255),
                         uniform(0, 255), uniform(0.4, 0.9)});
    struct Edge {
        double nx, ny, c, cr, cg, cb;
    };
    std::vector<Edge> edges;
    for (int i = 0; i < 3; ++i) {
        const double angle = uniform(0, 2 * M_PI);
        edges.push_back({std::cos(angle), std::sin(angle), uniform(-0.3, 0.3), uniform(-60, 60),
                         uniform(-60, 60), uniform(-60, 60)});
    }
    const double g0[3] = {uniform(0, 255), uniform(0, 255), uniform(0, 255)};
    const double g1[3] = {uniform(0, 255), uniform(0, 255), uniform(0, 255)};
    const double ga = uniform(0, 2 * M_PI);
    QImage img(width, height, QImage::Format_RGB32);
    // The grain has its own generator, so the blob and edge values drawn above do not depend on
    // the image size.
    QRandomGenerator grain(seed);
    for (int py = 0; py < height; ++py) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(py));
        const double y = double(py) / height;
        for (int px = 0; px < width; ++px) {
            const double x = double(px) / width;
            // Projects the pixel's offset from the centre onto the gradient direction `ga`, so the
            // centre always gets t = 0.5 and the far corners get 0 or 1 after the clamp.
            const double t = std::clamp(0.5 + (x - 0.5) * std::cos(ga) + (y - 0.5) * std::sin(ga), 0.0, 1.0);
            double c[3] = {g0[0] + (g1[0] - g0[0]) * t, g0[1] + (g1[1] - g0[1]) * t,
                           g0[2] + (g1[2] - g0[2]) * t};
            for (const Blob& b : blobs) {
                // Squared distance in units of the blob's radius. The weight is `a` at the blob's
                // centre and a/e one radius away, so the pixel moves that fraction toward the
                // blob's colour.
                const double d2 = ((x - b.x) * (x - b.x) + (y - b.y) * (y - b.y)) / (b.r * b.r);
                const double w = b.a * std::exp(-d2);
                c[0] += (b.cr - c[0]) * w;
                c[1] += (b.cg - c[1]) * w;
                c[2] += (b.cb - c[2]) * w;
            }
            for (const Edge& e : edges)
                if ((x - 0.5) * e.nx + (y - 0.5) * e.ny > e.c) {
                    c[0] += e.cr;
                    c[1] += e.cg;
                    c[2] += e.cb;
                }
            // Grain from -4 to 4, the same on all three channels; the clamp keeps the sum within 0
            // to 255.
            const int n = int(grain.bounded(9)) - 4;
            line[px] = qRgb(std::clamp(int(c[0]) + n, 0, 255), std::clamp(int(c[1]) + n, 0, 255),
                            std::clamp(int(c[2]) + n, 0, 255));
        }
    }
    return img;
}

namespace {
// Empty when the writer fails. A quality of -1 leaves the format's default.
QByteArray encoded(const QImage& image, const char* format, int quality = -1, bool progressive = false) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter w(&buffer, format);
    w.setQuality(quality);
    w.setProgressiveScanWrite(progressive);
    if (!w.write(image)) return {};
    return out;
}
} // namespace

QByteArray jpeg(const QImage& image, int quality) {
    return encoded(image, "jpg", quality);
}

QByteArray png(const QImage& image) {
    return encoded(image, "png");
}

// A GIF89a written by hand, so the screen and image sizes in the header may be `claimed` while the
// LZW data always holds the real w×h indices.
QByteArray gif(const QImage& image, QSize claimed) {
    const QImage indexed = image.convertToFormat(QImage::Format_Indexed8);
    const int w = indexed.width(), h = indexed.height();
    const QSize said = claimed.isValid() ? claimed : indexed.size();
    QByteArray out("GIF89a");
    auto u16 = [&](int v) {
        out.append(char(v & 0xff));
        out.append(char((v >> 8) & 0xff));
    };
    // Logical screen size, little-endian as u16 writes it.
    u16(said.width());
    u16(said.height());
    out.append(char(0xF7)).append(char(0)).append(char(0)); // a global palette of 256 colours
    const QList<QRgb> table = indexed.colorTable();
    for (int i = 0; i < 256; ++i) {
        const QRgb c = table.value(i, 0);
        out.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
    }
    out.append(',');
    u16(0);
    u16(0);
    u16(said.width());
    u16(said.height());
    // A packed byte of 0 means no local colour table and no interlacing, so the global palette
    // above applies.
    out.append(char(0));
    // LZW as encoders write it: codes widen from 9 to 12 bits as the table fills, and the table is
    // cleared when full.
    out.append(char(8));
    QByteArray data;
    quint32 bits = 0;
    int held = 0, width = 9, next = 258;
    // Packs codes least significant bit first. The width grows after a code once `next` reaches 1
    // << width; for example, next = 512 at width 9 makes the following codes 10 bits.
    auto put = [&](int code) {
        bits |= quint32(code) << held;
        for (held += width; held >= 8; held -= 8, bits >>= 8)
            data.append(char(bits & 0xff));
        if (next >= (1 << width) && width < 12) ++width;
    };
    // Indexed by prefix*256 + byte. Stored codes start at 258, so 0 can mean no entry.
    std::vector<quint16> child(4096 * 256, 0); // (prefix, byte) to code; 0: none
    std::vector<int> made;
    put(256);
    int prefix = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int k = indexed.constScanLine(y)[x];
            if (prefix < 0) {
                prefix = k;
                continue;
            }
            const int key = prefix * 256 + k;
            if (child[size_t(key)]) {
                prefix = child[size_t(key)];
                continue;
            }
            put(prefix);
            prefix = k;
            // Rather than adding code 4095, it sends a clear and starts again at 9 bits. Only the
            // keys listed in `made` are zeroed, so the reset does not sweep the whole table.
            if (next >= 4095) {
                put(256);
                width = 9;
                next = 258;
                for (int m : made)
                    child[size_t(m)] = 0;
                made.clear();
            } else {
                child[size_t(key)] = quint16(next++);
                made.push_back(key);
            }
        }
    // Flushes the string still pending, then the end code. A 0×0 image yields just clear and end.
    if (prefix >= 0) put(prefix);
    put(257);
    // The last partial byte, padded with zero bits.
    if (held) data.append(char(bits & 0xff));
    // Data sub-blocks of at most 255 bytes, each led by its length; 600 bytes become blocks of
    // 255, 255 and 90.
    for (qsizetype i = 0; i < data.size(); i += 255) {
        const qsizetype n = std::min<qsizetype>(255, data.size() - i);
        out.append(char(n)).append(data.mid(i, n));
    }
    // An empty block ends the image data, and ';' ends the file.
    out.append(char(0)).append(';');
    return out;
}

// A four-channel JPEG made through libjpeg, with each pixel's CMYK worked out here from RGB and
// then stored inverted.
QByteArray cmykJpeg(const QImage& image, int quality) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates `buffer` and sets `size` when compression finishes; the bytes are copied
    // out and the buffer freed with std::free.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(rgb.width());
    info.image_height = JDIMENSION(rgb.height());
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info); // stored as CMYK, with Adobe's marker
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(size_t(rgb.width()) * 4);
    while (info.next_scanline < info.image_height) {
        const uchar* p = rgb.constScanLine(int(info.next_scanline));
        for (int x = 0; x < rgb.width(); ++x) {
            const int r = p[3 * x], g = p[3 * x + 1], b = p[3 * x + 2];
            // Black is what the brightest channel lacks. Pure red (255, 0, 0) gives k = 0 and inks
            // 0, 255, 255, stored inverted as 255, 0, 0, 255.
            const int k = 255 - std::max({r, g, b});
            // Full black (k = 255) would divide by zero, so its inks are 0.
            auto ink = [k](int c) { return k == 255 ? 0 : (255 - c - k) * 255 / (255 - k); };
            // Inverted, as print software writes them.
            row[size_t(4 * x)] = uchar(255 - ink(r));
            row[size_t(4 * x + 1)] = uchar(255 - ink(g));
            row[size_t(4 * x + 2)] = uchar(255 - ink(b));
            row[size_t(4 * x + 3)] = uchar(255 - k);
        }
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray out(reinterpret_cast<const char*>(buffer), qsizetype(size));
    std::free(buffer);
    return out;
}

QByteArray progressiveJpeg(const QImage& image, int quality) {
    return encoded(image, "jpg", quality, true);
}

// Rewrites the size in the first baseline, extended or progressive frame header, leaving the pixel
// data alone. It walks segments from just after the first two bytes and stops, returning the copy
// unchanged, at a byte that is not 0xFF.
QByteArray claimingSize(const QByteArray& jpeg, int width, int height) {
    QByteArray out = jpeg;
    for (qsizetype i = 2; i + 9 < out.size();) {
        if (uchar(out[i]) != 0xFF) break;
        const uchar marker = uchar(out[i + 1]);
        const int length = (uchar(out[i + 2]) << 8) | uchar(out[i + 3]);
        if (marker >= 0xC0 && marker <= 0xC2) {
            // After the marker, two length bytes and one precision byte come height, then width,
            // each big-endian; values above 65535 keep only their low 16 bits.
            out[i + 5] = char(height >> 8), out[i + 6] = char(height & 0xff);
            out[i + 7] = char(width >> 8), out[i + 8] = char(width & 0xff);
            break;
        }
        // Skips the two marker bytes plus the segment, whose length counts its own two bytes.
        i += 2 + length;
    }
    return out;
}

QByteArray withOrientation(const QByteArray& jpeg, int orientation) {
    // APP1 "Exif", big-endian TIFF header, one IFD entry: Orientation (0x0112), SHORT, count 1.
    QByteArray tiff("MM\0\x2a\0\0\0\x08", 8);
    tiff += QByteArray("\0\x01", 2);
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8);
    tiff += char(0);
    tiff += char(orientation);
    // The value field's two padding bytes, then a next-directory offset of zero.
    tiff += QByteArray(2, '\0');
    tiff += QByteArray(4, '\0');
    QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    // The segment length counts the body and its own two bytes, but not the marker.
    const int length = int(body.size()) + 2;
    QByteArray app1("\xff\xe1", 2);
    app1 += char(length >> 8);
    app1 += char(length & 0xff);
    app1 += body;
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

namespace {

void put16(QByteArray& b, int v) {
    b += char((v >> 8) & 0xff);
    b += char(v & 0xff);
}
void put32(QByteArray& b, quint32 v) {
    put16(b, int(v >> 16));
    put16(b, int(v & 0xffff));
}
// One big-endian IFD entry; `value` is the inline value or the offset of the data.
void entry(QByteArray& b, int tag, int type, quint32 count, quint32 value, bool shortValue = false) {
    put16(b, tag);
    put16(b, type);
    put32(b, count);
    if (shortValue) {
        put16(b, int(value));
        put16(b, 0);
    } else {
        put32(b, value);
    }
}

} // namespace

// Offsets inside the TIFF data count from the start of its header. With an orientation and no
// offset text, exifAt = 8+2+24+4 = 38 and dataAt = 38+2+12+4 = 56.
QByteArray withExifDate(const QByteArray& jpeg, const QByteArray& dateTimeOriginal,
                        const QByteArray& offsetTimeOriginal, int orientation) {
    // TIFF header, IFD0 (orientation, pointer to the EXIF IFD), the EXIF IFD, then the texts.
    const int ifd0Count = orientation > 0 ? 2 : 1;
    const quint32 exifAt = 8 + 2 + 12 * ifd0Count + 4;
    const int exifCount = offsetTimeOriginal.isEmpty() ? 1 : 2;
    const quint32 dataAt = exifAt + 2 + 12 * exifCount + 4;
    // The texts are stored NUL-terminated, and their counts include that byte.
    const QByteArray date = dateTimeOriginal + '\0';
    const QByteArray offset = offsetTimeOriginal + '\0';
    QByteArray tiff("MM\0\x2a\0\0\0\x08", 8);
    put16(tiff, ifd0Count);
    if (orientation > 0) entry(tiff, 0x0112, 3, 1, quint32(orientation), true);
    entry(tiff, 0x8769, 4, 1, exifAt);
    put32(tiff, 0);
    put16(tiff, exifCount);
    entry(tiff, 0x9003, 2, quint32(date.size()), dataAt);
    if (!offsetTimeOriginal.isEmpty())
        entry(tiff, 0x9011, 2, quint32(offset.size()), dataAt + quint32(date.size()));
    put32(tiff, 0);
    tiff += date;
    if (!offsetTimeOriginal.isEmpty()) tiff += offset;
    QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    const int length = int(body.size()) + 2;
    QByteArray app1("\xff\xe1", 2);
    app1 += char(length >> 8);
    app1 += char(length & 0xff);
    app1 += body;
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

// An EXIF block in which `filler` entries all point at the same 40000 bytes, and IFD0's
// next-directory offset points back at IFD0 itself.
QByteArray withCrowdedExif(const QByteArray& jpeg, const QByteArray& dateTimeOriginal, int orientation,
                           int filler) {
    constexpr quint32 kShared = 40000;
    const int ifd0Count = filler + 2;
    const quint32 exifAt = 8 + 2 + 12 * quint32(ifd0Count) + 4;
    const quint32 dateAt = exifAt + 2 + 12 + 4;
    const QByteArray date = dateTimeOriginal + '\0';
    const quint32 sharedAt = dateAt + quint32(date.size());
    QByteArray tiff("MM\0\x2a\0\0\0\x08", 8);
    put16(tiff, ifd0Count);
    for (int i = 0; i < filler; ++i)
        entry(tiff, 0x010e, 2, kShared, sharedAt); // ImageDescription, all of them the same bytes
    entry(tiff, 0x0112, 3, 1, quint32(orientation), true);
    entry(tiff, 0x8769, 4, 1, exifAt);
    put32(tiff, 8); // the next directory is this one again
    put16(tiff, 1);
    entry(tiff, 0x9003, 2, quint32(date.size()), dateAt);
    put32(tiff, 0);
    tiff += date;
    tiff += QByteArray(int(kShared), 'x');
    QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    const int length = int(body.size()) + 2;
    // Each filler entry adds 12 bytes, and a segment length must fit in 16 bits. Enough fillers
    // make the result empty instead.
    if (length > 0xffff) return {};
    QByteArray app1("\xff\xe1", 2);
    app1 += char(length >> 8);
    app1 += char(length & 0xff);
    app1 += body;
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

// A `side`-pixel square holding one antialiased shape in `glyph`, with size and position given as
// fractions of the side. An unknown shape name leaves it blank.
QImage cutOut(const QString& shape, QRgb glyph, int side, QRgb hidden) {
    QImage image(side, side, QImage::Format_ARGB32);
    // The background is fully transparent but still carries a colour: `hidden`'s, or the glyph's
    // own when `hidden` is 0.
    image.fill(hidden ? hidden & 0x00ffffff : glyph & 0x00ffffff);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgb(glyph));
    const double s = side;
    if (shape == "circle") {
        p.drawEllipse(QRectF(s * 0.15, s * 0.15, s * 0.7, s * 0.7));
    } else if (shape == "square") {
        p.drawRect(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.6));
    } else if (shape == "triangle") {
        p.drawPolygon(QPolygonF({QPointF(s * 0.5, s * 0.1), QPointF(s * 0.9, s * 0.85), QPointF(s * 0.1, s * 0.85)}));
    } else if (shape == "cross") {
        p.drawRect(QRectF(s * 0.42, s * 0.1, s * 0.16, s * 0.8));
        p.drawRect(QRectF(s * 0.1, s * 0.42, s * 0.8, s * 0.16));
    } else if (shape == "bar") {
        p.drawRect(QRectF(s * 0.1, s * 0.7, s * 0.8, s * 0.15));
    }
    return image;
}

} // namespace PhotoFixtures
