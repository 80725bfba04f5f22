// The plain header of an encrypted file, as the application reads it before asking for the password.
#include "Encryption.h"
#include "Targets.h"

KALVORO_FUZZ_TARGET(encrypted_header) {
    static const QString file = Fuzz::scratch() + QLatin1String("/header.vesmund");
    Fuzz::writeFile(file, QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    try {
        const Encryption::Parsed p = Encryption::parseHeader(file);
        if (p.bodyOffset > qint64(size) || p.bodyOffset > Encryption::headerReadLimit)
            Fuzz::fail("a body that starts past the header");
        if (p.salt.size() != Encryption::saltSize) Fuzz::fail("a salt of another size");
        if (p.iterations < Encryption::minIterations || p.iterations > Encryption::maxIterations)
            Fuzz::fail("an iteration count out of bounds");
        (void)Encryption::safeName(p.name); // throws for a name that could not come back
    } catch (const Encryption::Failure& f) {
        (void)f.description();
    }
}
