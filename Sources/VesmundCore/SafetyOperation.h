#pragma once

// The removing operations, one per removing section and one for the menu-bar watcher.
enum class SafetyOperation {
    cleanup,
    smartScan,
    mailAttachments,
    devArtifacts,
    uninstall,
    leftovers,
    watcher,
    extensions,
    diskMap,
    largeFiles,
    duplicates,
    encryptOriginal,
    privacy,
    emptyTrash,
    cloud,
};
