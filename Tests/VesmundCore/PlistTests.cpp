// Property lists from strangers (bundles' Info.plist, launch agents, strings files) read through
// libplist: damage and hostile structure give none, never a stopped process or a runaway tree.
#include "Platform/Plist.h"

#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// A binary property list written by hand: objects in order, two-byte references, four-byte offsets,
// object 0 at the top.
QByteArray binaryList(const QList<QByteArray>& objects) {
    QByteArray out("bplist00");
    QList<quint32> offsets;
    for (const QByteArray& o : objects) {
        offsets << quint32(out.size());
        out += o;
    }
    const quint64 table = quint64(out.size());
    for (quint32 o : offsets) {
        char be[4];
        qToBigEndian(o, be);
        out.append(be, 4);
    }
    char trailer[32] = {};
    trailer[6] = 4; // offset size
    trailer[7] = 2; // reference size
    qToBigEndian(quint64(objects.size()), trailer + 8);
    qToBigEndian(quint64(0), trailer + 16);
    qToBigEndian(table, trailer + 24);
    out.append(trailer, 32);
    return out;
}

QByteArray ref(int object) {
    char be[2];
    qToBigEndian(quint16(object), be);
    return QByteArray(be, 2);
}

// A list (0xA) or dictionary (0xD) marker with its count; counts past 14 follow as an integer.
QByteArray collection(int type, int count) {
    if (count < 15) return QByteArray(1, char(type << 4 | count));
    char be[4];
    qToBigEndian(quint32(count), be);
    return QByteArray(1, char(type << 4 | 0xF)) + char(0x12) + QByteArray(be, 4);
}

QByteArray ascii(const char* s) {
    return QByteArray(1, char(0x50 | int(strlen(s)))) + s;
}

// UTF-16 text (big-endian) of the given code units.
QByteArray utf16(const QList<char16_t>& units) {
    QByteArray out(1, char(0x60 | units.size()));
    for (char16_t u : units) {
        out += char(u >> 8);
        out += char(u & 0xff);
    }
    return out;
}

// {"a": object 2}, then `rest` from object 2 on.
QByteArray underKeyA(const QList<QByteArray>& rest) {
    return binaryList(QList<QByteArray>{collection(0xD, 1) + ref(1) + ref(2), ascii("a")} + rest);
}

} // namespace

TEST(PropertyLists, HostileListsAreDamageNotAStop) {
    // Ten lists, each holding ten references to the next: 10^10 values once every reference is built.
    QList<QByteArray> bomb;
    for (int level = 0; level < 10; ++level) {
        QByteArray list = collection(0xA, 10);
        for (int i = 0; i < 10; ++i)
            list += ref(3 + level);
        bomb << list;
    }
    bomb << QByteArray("\x09", 1); // true
    QList<QByteArray> deep;
    for (int level = 0; level < 600; ++level)
        deep << collection(0xA, 1) + ref(3 + level);
    deep << QByteArray("\x09", 1);

    struct Case {
        const char* what;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"XML text with a raw NUL (libplist aborted on reading it)",
         QByteArrayLiteral(
             "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><string>x\0y</string></dict></plist>")},
        {"a UTF-16 text holding U+0000", underKeyA({utf16({u'ж', 0, u'y'})})},
        {"a UTF-16 key holding U+0000",
         binaryList({collection(0xD, 1) + ref(1) + ref(2), utf16({u'ж', 0}), ascii("v")})},
        {"references that multiply into billions of values", underKeyA(bomb)},
        {"a list that holds itself", underKeyA({collection(0xA, 1) + ref(2)})},
        {"600 levels of lists", underKeyA(deep)},
        {"a reference past the objects", underKeyA({collection(0xA, 1) + ref(99)})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Platform::parsePlist(c.bytes), std::nullopt) << c.what;
        EXPECT_EQ(Platform::parseStrings(c.bytes), std::nullopt) << c.what;
    }
}

TEST(PropertyLists, SharedValuesAndLongListsStillRead) {
    // One text referred to 1000 times is 1000 values; writers share equal values this way.
    QByteArray list = collection(0xA, 1000);
    for (int i = 0; i < 1000; ++i)
        list += ref(3);
    const auto shared = Platform::parsePlist(underKeyA({list, ascii("same")}));
    ASSERT_TRUE(shared);
    const QVariantList items = shared->value("a").toList();
    ASSERT_EQ(items.size(), 1000);
    EXPECT_EQ(items.last().toString(), "same");

    // A dictionary of 20,000 keys is read item by item from its start, not by index each time.
    QList<QByteArray> objects{collection(0xD, 20000)};
    for (int i = 0; i < 20000; ++i)
        objects[0] += ref(1 + i);
    for (int i = 0; i < 20000; ++i)
        objects[0] += ref(20001);
    for (int i = 0; i < 20000; ++i)
        objects << ascii(qPrintable(QString::number(i)));
    objects << QByteArray("\x08", 1); // false
    const auto big = Platform::parsePlist(binaryList(objects));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), 20000);
    EXPECT_EQ(big->value("19999"), QVariant(false));

    // UTF-16 text without a NUL reads as before.
    const auto text = Platform::parsePlist(underKeyA({utf16({u'ж', u'y'})}));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->value("a").toString(), QStringLiteral("жy"));
}
