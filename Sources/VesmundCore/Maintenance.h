#pragma once
#include <QString>
#include <optional>

namespace Maintenance {

// Empties the user's Trash: everything in its "files" folder and the matching "info" records.
// None on success, otherwise the text to show.
std::optional<QString> emptyTrash();

} // namespace Maintenance
