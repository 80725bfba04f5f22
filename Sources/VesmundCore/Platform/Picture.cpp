#include "Platform/Picture.h"

#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <QTimeZone>
#include <QTransform>
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <jpeglib.h>
#include <jerror.h>
#include <libheif/heif.h>
#include <malloc.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Platform {

namespace {

constexpr qint64 kMaxFileBytes = qint64(512) << 20; // refuse absurd picture files

// MARK: EXIF

// The TIFF structure of an EXIF block, read in place: looking a tag up walks one directory's entries
// and copies nothing, so a crafted block (thousands of entries pointing at the same bytes, directories
// chained in a ring) costs no more than its own size. Only the few facts the photo finders use are read.
class Tiff {
  public:
    // `block`: "Exif\0\0" and a TIFF structure, or the TIFF structure alone.
    Tiff(const char* block, size_t size) {
        if (size >= 6 && std::memcmp(block, "Exif\0\0", 6) == 0) block += 6, size -= 6;
        p_ = reinterpret_cast<const uchar*>(block);
        n_ = size;
        if (n_ < 8) return;
        if (std::memcmp(p_, "II\x2a\0", 4) == 0)
            little_ = true;
        else if (std::memcmp(p_, "MM\0\x2a", 4) != 0)
            return;
        first_ = u32(4);
    }

    // One directory entry: its type, count and where its value's bytes lie (in place when they fit
    // in four bytes); none when the tag is absent or its value would lie outside the block.
    struct Entry {
        quint16 type;
        quint32 count;
        size_t value;
    };
    std::optional<Entry> find(std::optional<quint32> directory, quint16 tag) const {
        if (!directory || *directory > n_ || n_ - *directory < 2) return std::nullopt;
        const size_t at = *directory, count = u16(at).value_or(0);
        for (size_t i = 0; i < count; ++i) {
            const size_t e = at + 2 + 12 * i;
            if (e + 12 > n_) break;
            if (u16(e) != tag) continue;
            const quint16 type = *u16(e + 2);
            const quint32 many = *u32(e + 4);
            const quint64 bytes = quint64(typeSize(type)) * many;
            const size_t value = bytes <= 4 ? e + 8 : *u32(e + 8);
            if (bytes == 0 || value > n_ || n_ - value < bytes) return std::nullopt;
            return Entry{type, many, value};
        }
        return std::nullopt;
    }

    std::optional<quint32> firstDirectory() const { return first_; }
    std::optional<quint16> u16(size_t at) const {
        if (at + 2 > n_) return std::nullopt;
        return little_ ? quint16(p_[at] | p_[at + 1] << 8) : quint16(p_[at] << 8 | p_[at + 1]);
    }
    std::optional<quint32> u32(size_t at) const {
        if (at + 4 > n_) return std::nullopt;
        return little_ ? quint32(p_[at]) | quint32(p_[at + 1]) << 8 | quint32(p_[at + 2]) << 16 | quint32(p_[at + 3]) << 24
                       : quint32(p_[at]) << 24 | quint32(p_[at + 1]) << 16 | quint32(p_[at + 2]) << 8 | quint32(p_[at + 3]);
    }
    // An ASCII value up to its first NUL, trimmed.
    std::optional<QString> text(const std::optional<Entry>& e) const {
        if (!e || e->type != 2) return std::nullopt;
        const char* t = reinterpret_cast<const char*>(p_ + e->value);
        return QString::fromLatin1(t, qsizetype(strnlen(t, e->count))).trimmed();
    }

  private:
    static int typeSize(quint16 type) {
        switch (type) {
        case 3: return 2;                  // SHORT
        case 4: case 9: case 13: return 4; // LONG, SLONG, IFD
        case 5: case 10: return 8;         // RATIONAL, SRATIONAL
        default: return 1;                 // BYTE, ASCII, UNDEFINED, …
        }
    }

    const uchar* p_ = nullptr;
    size_t n_ = 0;
    bool little_ = false;
    std::optional<quint32> first_;
};

constexpr quint16 kOrientation = 0x0112, kExifDirectory = 0x8769, kDateTimeOriginal = 0x9003,
                  kOffsetTimeOriginal = 0x9011;

// The orientation of the first directory, 1 (upright) when absent or out of range.
int exifOrientationOf(const Tiff& tiff) {
    const auto e = tiff.find(tiff.firstDirectory(), kOrientation);
    if (!e || e->type != 3) return 1;
    const int o = tiff.u16(e->value).value_or(1);
    return o >= 1 && o <= 8 ? o : 1;
}

std::optional<QDateTime> dateOf(const Tiff& tiff) {
    const auto pointer = tiff.find(tiff.firstDirectory(), kExifDirectory);
    const std::optional<quint32> exif =
        pointer && (pointer->type == 4 || pointer->type == 13) ? tiff.u32(pointer->value) : std::nullopt;
    const auto when = tiff.text(tiff.find(exif, kDateTimeOriginal));
    const auto offset = tiff.text(tiff.find(exif, kOffsetTimeOriginal));
    static const QRegularExpression stamp(
        QStringLiteral("^(\\d{4}):(\\d{2}):(\\d{2})[ T](\\d{2}):(\\d{2}):(\\d{2})$"));
    const auto m = when ? stamp.match(*when) : QRegularExpressionMatch();
    if (!m.hasMatch()) return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    static const QRegularExpression zone(QStringLiteral("^([+-])(\\d{2}):(\\d{2})$"));
    const auto z = offset ? zone.match(*offset) : QRegularExpressionMatch();
    QDateTime dt;
    if (z.hasMatch() && z.captured(2).toInt() <= 14 && z.captured(3).toInt() < 60) {
        const int secs = (z.captured(2).toInt() * 3600 + z.captured(3).toInt() * 60) *
                         (z.captured(1) == QLatin1String("-") ? -1 : 1);
        dt = QDateTime(date, time, QTimeZone(secs));
    } else {
        dt = QDateTime(date, time, Qt::LocalTime); // the camera's clock, as the user set it
    }
    if (!dt.isValid()) return std::nullopt;
    return dt;
}

// The EXIF block of a JPEG's first segments (its APP1 "Exif"), cut to the bytes at hand; empty when
// there is none before the picture's data.
QByteArray exifOfJpeg(const QByteArray& head) {
    const auto* b = reinterpret_cast<const uchar*>(head.constData());
    const qsizetype n = head.size();
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) return {};
    qsizetype i = 2;
    while (i + 4 <= n && b[i] == 0xFF) {
        const uchar marker = b[i + 1];
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break; // the picture's data, or its end
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        const qsizetype length = (b[i + 2] << 8) | b[i + 3];
        if (length < 2) break;
        if (marker == 0xE1 && i + 10 <= n && std::memcmp(b + i + 4, "Exif\0\0", 6) == 0)
            return head.mid(i + 4, std::min(length - 2, n - i - 4));
        i += 2 + length;
    }
    return {};
}

QImage oriented(QImage image, int orientation) {
    switch (orientation) {
    case 2: return image.mirrored(true, false);
    case 3: return image.transformed(QTransform().rotate(180));
    case 4: return image.mirrored(false, true);
    case 5: return image.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6: return image.transformed(QTransform().rotate(90));
    case 7: return image.transformed(QTransform().rotate(-90)).mirrored(true, false);
    case 8: return image.transformed(QTransform().rotate(-90));
    default: return image;
    }
}

// MARK: Files

// The first bytes of an open file, whatever its position.
QByteArray readHead(int fd, qsizetype length) {
    QByteArray out(length, Qt::Uninitialized);
    ssize_t n;
    do
        n = ::pread(fd, out.data(), size_t(length), 0);
    while (n < 0 && errno == EINTR);
    out.truncate(n > 0 ? qsizetype(n) : 0);
    return out;
}

bool isJpeg(const QByteArray& b) {
    return b.size() > 3 && uchar(b[0]) == 0xFF && uchar(b[1]) == 0xD8 && uchar(b[2]) == 0xFF;
}

// Decoders that cannot reduce a picture while decoding it (Qt's readers past their own limit, HEIF, a
// progressive JPEG's coefficients) hold it whole, several bytes a pixel: such pictures are decoded
// one at a time, however many threads print a folder of them at once, so that together they take no
// more than one.
constexpr qint64 kOneAtATimeBytes = qint64(128) << 20;
std::mutex largeReads;

// Held while a picture whose decoding takes `bytes` is decoded: waits for any other large one.
// On letting go, the allocator hands back what the decode freed: glibc keeps a heap arena per
// thread and keeps freed memory in it, so a folder printed on several threads would otherwise hold
// one large decode's memory in each thread's arena, several at once.
class OneAtATime {
  public:
    OneAtATime() = default;
    explicit OneAtATime(qint64 bytes) { hold(bytes); }
    ~OneAtATime() {
        if (lock_.owns_lock()) ::malloc_trim(0);
    }
    OneAtATime(const OneAtATime&) = delete;
    OneAtATime& operator=(const OneAtATime&) = delete;
    void hold(qint64 bytes) {
        if (bytes > kOneAtATimeBytes && !lock_.owns_lock()) lock_.lock();
    }

  private:
    std::unique_lock<std::mutex> lock_{largeReads, std::defer_lock};
};

// MARK: JPEG through libjpeg

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    QByteArray exif; // the first APP1 "Exif" segment
};

void jpegFail(j_common_ptr info) {
    longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
// Warnings pass, except that the data ran out before the picture did (a file cut short or still
// being written, or one whose header claims a size its data cannot fill): the decoder would fill
// the rest with grey and the picture would look like something it is not.
void jpegWarn(j_common_ptr info, int level) {
    const int code = info->err->msg_code;
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) jpegFail(info);
}

// Keeps the first EXIF segment and steps over every APP1 after it unread (one before it is dropped once
// read): a file may hold any number of them, and saving them all would hold the whole file in memory.
boolean jpegApp1(j_decompress_ptr info) {
    jpeg_source_mgr* src = info->src;
    auto next = [&]() -> int {
        if (src->bytes_in_buffer == 0 && !src->fill_input_buffer(info)) return -1;
        --src->bytes_in_buffer;
        return *src->next_input_byte++;
    };
    const int hi = next(), lo = next();
    if (hi < 0 || lo < 0) return FALSE;
    long length = ((hi << 8) | lo) - 2;
    // Read into the record that outlives a failure's jump; one segment (at most 64 KiB) at a time.
    QByteArray& exif = reinterpret_cast<JpegError*>(info->err)->exif;
    if (exif.isEmpty() && length > 6) {
        exif.resize(qsizetype(length));
        for (qsizetype i = 0; i < length; ++i) {
            const int c = next();
            if (c < 0) {
                exif.clear();
                return FALSE;
            }
            exif[i] = char(c);
        }
        if (!exif.startsWith(QByteArray("Exif\0\0", 6))) exif.clear();
    } else if (length > 0) {
        src->skip_input_data(info, length);
    }
    return TRUE;
}

// Working memory of one decode. A progressive picture keeps all its coefficients, two bytes a sample:
// this holds an 85-megapixel photo; one claiming more is refused before the memory is taken. A
// baseline picture needs a few rows only, whatever its size.
constexpr long kJpegWorkingMemory = 256L << 20;

// Ink values as print software stores them (inverted, after Adobe) to RGB, as other readers take them.
QImage fromInvertedCmyk(const std::vector<uchar>& cmyk, int w, int h) {
    QImage out(w, h, QImage::Format_RGB888);
    if (out.isNull()) return out;
    for (int y = 0; y < h; ++y) {
        const uchar* in = cmyk.data() + size_t(y) * size_t(w) * 4;
        uchar* line = out.scanLine(y);
        for (int x = 0; x < w; ++x, in += 4) {
            const int k = in[3];
            line[3 * x] = uchar(in[0] * k / 255);
            line[3 * x + 1] = uchar(in[1] * k / 255);
            line[3 * x + 2] = uchar(in[2] * k / 255);
        }
    }
    return out;
}

// The largest DCT reduction (1/8 … 1) that keeps the picture's bound at or above `side`.
int jpegDenominator(int w, int h, int side, bool cover) {
    for (int d = 8; d > 1; d /= 2) {
        const int rw = (w + d - 1) / d, rh = (h + d - 1) / d;
        if (cover ? std::min(rw, rh) >= side : std::max(rw, rh) >= side) return d;
    }
    return 1;
}

// Read from the stream as the decoder goes, never whole: a file may carry far more than its picture.
// With `upright` given, only the header is read: the picture's upright size is stored there.
QImage decodeJpeg(FILE* stream, int side, bool cover, QSize* upright = nullptr) {
    jpeg_decompress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    err.mgr.emit_message = jpegWarn;
    // Declared before the jump point, so that a failure part-way frees them on the way out.
    QImage out;
    std::vector<uchar> cmyk;
    OneAtATime one;
    int orientation = 1;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = kJpegWorkingMemory;
    jpeg_stdio_src(&info, stream);
    jpeg_set_marker_processor(&info, JPEG_APP0 + 1, jpegApp1);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    if (qint64(info.image_width) * info.image_height > kMaxPicturePixels || info.image_width == 0 ||
        info.image_height == 0) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    if (!err.exif.isEmpty()) orientation = exifOrientationOf(Tiff(err.exif.constData(), size_t(err.exif.size())));
    if (upright) {
        const QSize size(int(info.image_width), int(info.image_height));
        *upright = orientation >= 5 ? size.transposed() : size; // a quarter turn
        jpeg_destroy_decompress(&info);
        return {};
    }
    // The bound applies to the upright picture; a quarter turn swaps the sides, which the bound
    // (longer or shorter side) does not mind.
    info.scale_num = 1;
    info.scale_denom = unsigned(jpegDenominator(int(info.image_width), int(info.image_height), side, cover));
    // The decoder turns YCCK into CMYK but no four-colour picture into RGB: that is done here.
    const bool inks = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = inks ? JCS_CMYK : JCS_RGB;
    info.dct_method = JDCT_ISLOW;
    // A progressive picture keeps all its coefficients while it decodes, two bytes a sample, however
    // much it is reduced.
    if (jpeg_has_multiple_scans(&info)) {
        qint64 coefficients = 0;
        for (int c = 0; c < info.num_components; ++c)
            coefficients += qint64(info.comp_info[c].width_in_blocks) * info.comp_info[c].height_in_blocks * 64 * 2;
        one.hold(coefficients);
    }
    jpeg_start_decompress(&info);
    const int w = int(info.output_width), h = int(info.output_height);
    if (inks) {
        if (info.output_components != 4) {
            jpeg_destroy_decompress(&info);
            return {};
        }
        cmyk.resize(size_t(w) * size_t(h) * 4);
    } else {
        out = QImage(w, h, QImage::Format_RGB888);
        if (out.isNull() || info.output_components != 3) {
            jpeg_destroy_decompress(&info);
            return {};
        }
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = inks ? cmyk.data() + size_t(info.output_scanline) * size_t(w) * 4
                            : out.scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    if (inks) out = fromInvertedCmyk(cmyk, w, h);
    jpeg_destroy_decompress(&info);
    return oriented(std::move(out), orientation);
}

// MARK: HEIF through libheif

// Reads an open file in place, as libheif asks for its parts.
struct HeifReader {
    int fd = -1;
    qint64 size = 0;
    qint64 pos = 0;
};

heif_reader heifReaderFunctions() {
    heif_reader r{};
    r.reader_api_version = 1;
    r.get_position = [](void* u) -> int64_t { return static_cast<HeifReader*>(u)->pos; };
    r.read = [](void* data, size_t size, void* u) -> int {
        auto* h = static_cast<HeifReader*>(u);
        if (h->pos < 0 || qint64(size) > h->size - h->pos) return -1;
        size_t got = 0;
        while (got < size) {
            const ssize_t n = ::pread(h->fd, static_cast<char*>(data) + got, size - got, off_t(h->pos + qint64(got)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return -1;
            got += size_t(n);
        }
        h->pos += qint64(size);
        return 0;
    };
    r.seek = [](int64_t position, void* u) -> int {
        auto* h = static_cast<HeifReader*>(u);
        if (position < 0 || position > h->size) return -1;
        h->pos = position;
        return 0;
    };
    r.wait_for_file_size = [](int64_t target, void* u) -> heif_reader_grow_status {
        return target > static_cast<HeifReader*>(u)->size ? heif_reader_grow_status_size_beyond_eof
                                                           : heif_reader_grow_status_size_reached;
    };
    return r;
}

// One open HEIF file and its primary image.
class Heif {
  public:
    explicit Heif(HeifReader source) : source_(source), functions_(heifReaderFunctions()) {
        ctx_ = heif_context_alloc();
        if (!ctx_) return;
        if (heif_context_read_from_reader(ctx_, &functions_, &source_, nullptr).code != heif_error_Ok) return;
        if (heif_context_get_primary_image_handle(ctx_, &handle_).code != heif_error_Ok) handle_ = nullptr;
    }
    ~Heif() {
        if (handle_) heif_image_handle_release(handle_);
        if (ctx_) heif_context_free(ctx_);
    }
    Heif(const Heif&) = delete;
    Heif& operator=(const Heif&) = delete;

    heif_image_handle* handle() const { return handle_; }

    // The upright size (its rotation applied).
    QSize size() const {
        if (!handle_) return {};
        const int w = heif_image_handle_get_width(handle_), h = heif_image_handle_get_height(handle_);
        if (w <= 0 || h <= 0 || qint64(w) * h > kMaxPicturePixels) return {};
        return {w, h};
    }

    QByteArray exif() const {
        QByteArray out;
        if (!handle_) return out;
        heif_item_id id;
        if (heif_image_handle_get_list_of_metadata_block_IDs(handle_, "Exif", &id, 1) < 1) return out;
        const size_t size = heif_image_handle_get_metadata_size(handle_, id);
        if (size < 4 || size > (64u << 20)) return out;
        QByteArray raw(qsizetype(size), Qt::Uninitialized);
        if (heif_image_handle_get_metadata(handle_, id, raw.data()).code != heif_error_Ok) return out;
        // A four-byte offset to the TIFF header comes first.
        const quint32 skip = (quint32(uchar(raw[0])) << 24) | (quint32(uchar(raw[1])) << 16) |
                             (quint32(uchar(raw[2])) << 8) | quint32(uchar(raw[3]));
        if (skip > size - 4) return out;
        QByteArray tiff = raw.mid(4 + qsizetype(skip));
        if (tiff.startsWith(QByteArray("Exif\0\0", 6))) return tiff;
        return QByteArray("Exif\0\0", 6) + tiff;
    }

    QImage decode(int side, bool cover) const {
        const QSize full = size();
        if (!full.isValid()) return {};
        // A stored thumbnail that is large enough saves decoding the whole picture.
        heif_image_handle* pick = handle_;
        heif_image_handle* thumb = nullptr;
        heif_item_id ids[4];
        const int n = heif_image_handle_get_list_of_thumbnail_IDs(handle_, ids, 4);
        for (int i = 0; i < n && !thumb; ++i) {
            heif_image_handle* t = nullptr;
            if (heif_image_handle_get_thumbnail(handle_, ids[i], &t).code != heif_error_Ok || !t) continue;
            const int tw = heif_image_handle_get_width(t), th = heif_image_handle_get_height(t);
            const bool big = cover ? std::min(tw, th) >= side : std::max(tw, th) >= side;
            // Only a thumbnail of the same shape: a cropped one would print differently.
            const bool shaped = tw > 0 && th > 0 && std::abs(double(tw) / th - double(full.width()) / full.height()) < 0.02;
            if (big && shaped)
                thumb = t;
            else
                heif_image_handle_release(t);
        }
        if (thumb) pick = thumb;
        // The whole picture, its planes and its copy below: about eight bytes a pixel.
        const OneAtATime one(thumb ? 0 : qint64(full.width()) * full.height() * 8);
        heif_image* image = nullptr;
        QImage out;
        if (heif_decode_image(pick, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
                heif_error_Ok &&
            image) {
            int stride = 0;
            const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
            const int w = heif_image_get_width(image, heif_channel_interleaved),
                      h = heif_image_get_height(image, heif_channel_interleaved);
            if (plane && w > 0 && h > 0) {
                out = QImage(w, h, QImage::Format_RGB888);
                if (!out.isNull())
                    for (int y = 0; y < h; ++y)
                        std::memcpy(out.scanLine(y), plane + qsizetype(y) * stride, size_t(w) * 3);
            }
            heif_image_release(image);
        }
        if (thumb) heif_image_handle_release(thumb);
        // Reduced before the next large one may start, as the other decoders hand theirs.
        const QSize bound = cover ? out.size().scaled(side, side, Qt::KeepAspectRatioByExpanding)
                                  : out.size().scaled(side, side, Qt::KeepAspectRatio);
        if (!out.isNull() && bound.width() < out.width() && bound.height() < out.height())
            out = out.scaled(bound.expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return out;
    }

  private:
    HeifReader source_;
    heif_reader functions_;
    heif_context* ctx_ = nullptr;
    heif_image_handle* handle_ = nullptr;
};

// MARK: Pictures whose data ends early

// An open file read forward in blocks, so that a walk over its structure never holds it whole.
class ForwardReader {
  public:
    ForwardReader(int fd, qint64 size) : fd_(fd), size_(size) {}
    // The next byte, -1 at the end.
    int byte() {
        if (at_ == held_ && !fill()) return -1;
        return uchar(buffer_[at_++]);
    }
    bool skip(qint64 n) {
        const qint64 here = n <= held_ - at_ ? n : held_ - at_;
        at_ += here;
        pos_ += n - here;
        return pos_ <= size_;
    }

  private:
    bool fill() {
        if (pos_ >= size_) return false;
        ssize_t n;
        do
            n = ::pread(fd_, buffer_.data(), buffer_.size(), off_t(pos_));
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        pos_ += n;
        held_ = n;
        at_ = 0;
        return true;
    }
    int fd_;
    qint64 size_, pos_ = 0;
    std::vector<char> buffer_ = std::vector<char>(64 * 1024);
    qint64 held_ = 0, at_ = 0;
};

bool isGif(const QByteArray& head) {
    return head.startsWith("GIF87a") || head.startsWith("GIF89a");
}

// Whether a GIF's first frame, the one Qt reads, has all its pixels in the file. Qt fills the rest of
// a frame whose data ends early (a file cut short or still being written, or a header claiming more
// than the data holds) and reports nothing, so such a picture would print as something it is not.
// The LZW codes are followed for the lengths they stand for; no pixel is decoded.
bool gifFrameIsWhole(int fd, qint64 size) {
    ForwardReader in(fd, size);
    auto u16 = [&in] {
        const int lo = in.byte(), hi = in.byte();
        return lo < 0 || hi < 0 ? -1 : lo | hi << 8;
    };
    auto skipBlocks = [&in] {
        for (int n; (n = in.byte()) != 0;)
            if (n < 0 || !in.skip(n)) return false;
        return true;
    };
    in.skip(10); // signature and logical screen size
    const int screen = in.byte();
    if (screen < 0 || !in.skip(2)) return false;
    if (screen & 0x80 && !in.skip(3 << ((screen & 7) + 1))) return false;
    for (;;) {
        const int c = in.byte();
        if (c == 0x21) { // an extension: its label, then its blocks
            if (in.byte() < 0 || !skipBlocks()) return false;
        } else if (c == 0x2C) {
            break;
        } else {
            return false; // the trailer or the end before any frame
        }
    }
    in.skip(4); // the frame's place
    const int w = u16(), h = u16(), frame = in.byte();
    if (w < 0 || h < 0 || frame < 0) return false;
    if (frame & 0x80 && !in.skip(3 << ((frame & 7) + 1))) return false;
    const int minimum = in.byte();
    if (minimum < 1 || minimum > 11) return false;

    int left = 0; // bytes left in the current data block
    quint32 bits = 0;
    int held = 0;
    auto code = [&](int width) -> int {
        while (held < width) {
            if (left == 0 && (left = in.byte()) <= 0) return -1; // the blocks end, or the file does
            const int b = in.byte();
            if (b < 0) return -1;
            --left;
            bits |= quint32(b) << held;
            held += 8;
        }
        const int c = int(bits & ((1u << width) - 1));
        bits >>= width;
        held -= width;
        return c;
    };
    const qint64 wanted = qint64(w) * h;
    const int clear = 1 << minimum, end = clear + 1;
    std::vector<int> length(4096, 1); // pixels a code stands for
    int width = minimum + 1, next = clear + 2, previous = -1;
    qint64 pixels = 0;
    while (pixels < wanted) {
        const int c = code(width);
        if (c < 0 || c == end) return false;
        if (c == clear) {
            width = minimum + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (previous < 0) {
            if (c > clear) return false;
            pixels += 1;
        } else {
            if (c > next || (c == next && next == 4096)) return false;
            pixels += c < next ? length[size_t(c)] : length[size_t(previous)] + 1;
            if (next < 4096) {
                length[size_t(next)] = length[size_t(previous)] + 1;
                if (++next == 1 << width && width < 12) ++width;
            }
        }
        previous = c;
    }
    return true;
}

// Whether an uncompressed BMP holds all the rows its header claims: Qt's reader leaves the missing
// ones blank and reports nothing. Compressed ones are left to Qt.
bool bmpRowsAreWhole(const QByteArray& head, qint64 size) {
    if (head.size() < 30 || !head.startsWith("BM")) return true;
    auto u = [&head](int at, int bytes) {
        quint32 v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = v << 8 | uchar(head[at + i]);
        return v;
    };
    const quint32 offset = u(10, 4), header = u(14, 4);
    qint64 w, h;
    int depth;
    if (header == 12) {
        w = u(18, 2), h = u(20, 2), depth = int(u(24, 2));
    } else if (header >= 40 && head.size() >= 34) {
        w = qint32(u(18, 4)), h = qint32(u(22, 4)), depth = int(u(28, 2));
        const quint32 compression = u(30, 4);
        if (compression != 0 && compression != 3) return true; // 3: uncompressed with bit masks
    } else {
        return true;
    }
    if (w <= 0 || depth <= 0) return true;
    const qint64 row = (w * depth + 31) / 32 * 4;
    // Divided, not multiplied: a header may claim rows whose bytes no 64-bit number holds.
    return qint64(offset) <= size && std::abs(h) <= (size - qint64(offset)) / row;
}

// MARK: Everything else through Qt

// Qt refuses a picture whose pixels would take more than its allocation limit (128 MiB here: 32
// megapixels at four bytes a pixel), though panoramas are larger. Its limit becomes the working
// memory a JPEG decode may take, and the pictures that may need more than Qt's own limit (eight
// bytes a pixel at 16 bits a channel) are read one at a time.
constexpr int kQtAllocationMiB = 256;
static_assert(qint64(kQtAllocationMiB) << 20 == kJpegWorkingMemory);

QImage decodeWithQt(QIODevice* device, int side, bool cover) {
    static std::once_flag limit;
    std::call_once(limit, [] { QImageReader::setAllocationLimit(kQtAllocationMiB); });
    QImageReader reader(device);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid()) {
        if (qint64(size.width()) * size.height() > kMaxPicturePixels) return {};
        const QSize bound = cover ? size.scaled(side, side, Qt::KeepAspectRatioByExpanding)
                                  : size.scaled(side, side, Qt::KeepAspectRatio);
        if (bound.width() < size.width() && bound.height() < size.height())
            reader.setScaledSize(bound.expandedTo(QSize(1, 1)));
        const OneAtATime one(qint64(size.width()) * size.height() * 8);
        return reader.read();
    }
    return reader.read();
}

} // namespace

bool looksLikeHeif(const QByteArray& head) {
    if (head.size() < 12 || head.mid(4, 4) != "ftyp") return false;
    const QByteArray brand = head.mid(8, 4);
    for (const char* b : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"})
        if (brand == b) return true;
    return false;
}

std::optional<QDateTime> exifDate(const QByteArray& exif) {
    const QByteArray block = exif.startsWith("\xff\xd8") ? exifOfJpeg(exif) : exif;
    if (block.isEmpty()) return std::nullopt;
    return dateOf(Tiff(block.constData(), size_t(block.size())));
}

PictureInfo readPictureInfo(int fd) {
    PictureInfo info;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return info;
    QByteArray head(256 * 1024, Qt::Uninitialized);
    const ssize_t n = ::pread(fd, head.data(), size_t(head.size()), 0);
    if (n <= 0) return info;
    head.truncate(qsizetype(n));
    if (looksLikeHeif(head)) {
        Heif heif(HeifReader{fd, qint64(st.st_size), 0});
        info.size = heif.size();
        info.taken = exifDate(heif.exif());
        return info;
    }
    // An EXIF block sits in the first segments of a JPEG.
    info.taken = exifDate(head);
    if (isJpeg(head)) {
        if (FILE* stream = ::fdopen(::dup(fd), "rb")) {
            QSize size;
            decodeJpeg(stream, 1, false, &size);
            std::fclose(stream);
            if (size.isValid() && !size.isEmpty()) info.size = size;
        }
        return info;
    }
    QFile file;
    if (::lseek(fd, 0, SEEK_SET) != 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return info;
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (size.isValid() && size.width() > 0 && size.height() > 0) {
        const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
        info.size = turned ? size.transposed() : size;
    }
    return info;
}

QImage decodeReduced(const QString& path, int side, bool cover) {
    if (side < 1) return {};
    // Opened without following a link or waiting on a pipe put in the picture's place.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st;
    QImage image;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kMaxFileBytes) {
        const QByteArray head = readHead(fd, 64);
        if (isJpeg(head)) {
            if (FILE* stream = ::fdopen(::dup(fd), "rb")) {
                image = decodeJpeg(stream, side, cover);
                std::fclose(stream);
            }
        } else if (looksLikeHeif(head)) {
            image = Heif(HeifReader{fd, qint64(st.st_size), 0}).decode(side, cover);
        } else if (isGif(head) ? gifFrameIsWhole(fd, qint64(st.st_size))
                               : bmpRowsAreWhole(head, qint64(st.st_size))) {
            QFile file;
            if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
                image = decodeWithQt(&file, side, cover);
        }
    }
    ::close(fd);
    if (image.isNull()) return {};
    if (!cover && (image.width() > side || image.height() > side))
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

const QSet<QString>& imageExtensions() {
    static const QSet<QString> set = {"jpg", "jpeg", "png",  "heic", "heif",
                                      "tif", "tiff", "webp", "gif",  "bmp"};
    return set;
}

} // namespace Platform
