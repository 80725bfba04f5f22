#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// The one table of command-line tools. Callers name the fixed macOS path ("/usr/bin/osascript");
// the table gives the executable actually run:
// - the real tool where Linux has one with the same interface ("/bin/sh", "/usr/bin/bsdtar");
// - otherwise our stand-in: the helper "kalvoro-tools", reached through a link named after the tool
//   in the stand-in folder, answering in the macOS format from this machine's state;
// - a path the table does not know stays as it is, so a missing tool takes the ordinary failure road.
// Tests point any entry at a fake executable.
namespace Platform {

QString toolPath(const QString& macPath);
// Points `macPath` at `actual`; an empty `actual` removes the override.
void setToolPath(const QString& macPath, const QString& actual);
void resetToolPaths();

// The argument vector of a tool run without a shell: the executable the tool table gives for `path`,
// then `arguments` in UTF-8, then a null. Not copyable: argv() points into it.
class ToolArguments {
  public:
    ToolArguments(const QString& path, const QStringList& arguments);
    ToolArguments(const ToolArguments&) = delete;
    ToolArguments& operator=(const ToolArguments&) = delete;
    const char* executable() const { return bytes_.front().constData(); }
    char* const* argv() { return pointers_.data(); }

  private:
    std::vector<QByteArray> bytes_;
    std::vector<char*> pointers_;
};

// The macOS tool paths answered by our stand-ins, and their names (the last path component).
QStringList standInTools();
// The folder holding the helper and one link per stand-in name; empty when none was found. Looked
// for next to the application ("../libexec/kalvoro"), then in the build tree.
QString standInFolder();

// A fixed command text for "/bin/sh -c": every tool path of the table that runs from elsewhere here
// is replaced by its place, quoted for the shell. The words of the text stay as they are otherwise.
QString shellCommand(const QString& text);

// Where the stand-ins are installed (the install prefix's "libexec/kalvoro"). Root runs stand-ins from
// here only, never from a build tree or from beside a program anyone may have copied.
QString installedStandInFolder();

// A command text for the administrator shell: mapped as shellCommand maps it, but with the stand-ins
// of the installed folder. `problem` tells (in Russian) why root must not run it: a stand-in that is
// not installed, or a tool that someone other than root may change.
struct AdminCommand {
    QString text;
    std::optional<QString> problem;
};
AdminCommand adminShellCommand(const QString& text);

// None when root may run `path`: the file (followed through links) and every folder that holds a part
// of its path, as written or as resolved, belong to root and no group or other user may write them. A
// file that is not there passes when no one but root could put it there. Otherwise the reason.
std::optional<QString> rootRunProblem(const QString& path);
// `text` as one single-quoted shell word.
QString shellQuoted(const QString& text);

} // namespace Platform
