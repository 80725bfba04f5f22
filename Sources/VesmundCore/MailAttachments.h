#pragma once
#include "CleanupScanner.h"

#include <QList>
#include <QString>

class ScanProgress;

// Copies of Mail attachments on disk: the opened-attachment copies in Mail's downloads folder and the
// "Attachments" folders inside Mail's database folder. Found by folder names only; never removes.
namespace MailAttachments {

struct Result {
    QList<CleanupItem> downloads; // entries of Mail's downloads folder, largest first
    QList<CleanupItem> stored;    // "Attachments" folders inside "~/Library/Mail", largest first
    bool readable = false;        // whether "~/Library/Mail" could be listed

    qint64 size() const;
    bool operator==(const Result&) const = default;
};

// Blocks until done; every file-system failure is absorbed. Cancelling `progress` ends only the
// walk of Mail's database folder.
Result scan(const QString& home, ScanProgress& progress);

// The mailbox a stored "Attachments" folder belongs to: the innermost ".mbox" component without its
// extension, else the parent folder's name.
QString mailboxName(const QString& url);

} // namespace MailAttachments

// Whether a running application is this one: it has exactly this bundle identifier, or runs from the
// application's installed bundle whatever its Info.plist now says (Privacy::runningBundles). False for
// an empty identifier.
bool isRunning(const QString& bundleID);
