// A project's ".gitignore", read by the developer artifacts finder for the ambiguous folder names.
#include "DevArtifacts.h"
#include "Targets.h"

KALVORO_FUZZ_TARGET(gitignore) {
    static const QString project = Fuzz::scratch() + QLatin1String("/project");
    Fuzz::writeFile(project + QLatin1String("/.gitignore"),
                    QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    for (const QString& name : DevArtifacts::ambiguous())
        (void)DevArtifacts::gitIgnored(name, project);
}
