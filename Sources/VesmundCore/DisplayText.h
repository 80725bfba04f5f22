#pragma once
// Texts as the user reads them: paths, names on one line, cut lists, sizes, texts from outside.
#include <QString>
#include <QStringList>
#include <QtGlobal>

// A text without the embeddings, overrides and isolates that turn what follows around ("a\u202Etxt.exe"
// shows as "aexe.txt"), so its letters show in the order they are stored.
QString withoutDirectionTurns(QString text);
// A path as the user reads it: the home folder as "~" (itself as "Домашняя папка"), direction turns dropped.
QString shownPath(const QString& path);
// A name as it is shown on one line: each line break and tab in it becomes a space, so it neither
// spills onto a second line nor gets a label sized for one of its lines only; direction overrides are
// dropped too. Only for showing: the file is always acted on by its real name.
QString oneLine(const QString& name);
// The first `most` of `lines`, and "…и ещё N" for the N left out; none of them for `most` 0. Every
// message that lists items and cuts the list short says so through here.
QStringList firstLinesAndRest(const QStringList& lines, int most);

// Deletes an item for good, never following a symbolic link: a folder with everything below it.

// Byte count as the size text shown everywhere (decimal units, Russian).
QString formatBytes(qint64 bytes);

// A text from outside the program (a server's message, a tool's error) made fit for an alert or the
// journal: every secret of `secrets` (as written and percent-encoded) and any "OAuth …" or "Bearer …"
// credential replaced by "•••", line breaks and other control characters turned into blanks, runs of
// blanks made one, and at most `limit` user-perceived characters kept, then "…".
QString outsideText(const QString& text, const QStringList& secrets = {}, int limit = 300);
