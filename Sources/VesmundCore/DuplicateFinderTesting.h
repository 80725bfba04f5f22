#pragma once
// Points where tests step into the duplicate finders, and the switches they set there. Nothing set,
// nothing runs.
#include <QtGlobal>
#include <functional>

namespace DupScan {

// Tests: runs between a finder's walk and its first read of file contents.
void setCollectedHook(std::function<void()> hook);
void collected();
// Tests: runs once a finder has compared the contents, before it looks at the copies again.
void setComparedHook(std::function<void()> hook);
void compared();
// Tests: runs once the identical-file finder has compared the first few KiB of its candidates.
void setFirstStepHook(std::function<void()> hook);
void firstStepDone();
// Tests: runs before each piece of files that the identical-file finder reads side by side, with the
// piece's offset; on the reading threads, several at once.
void setSideBySideHook(std::function<void(qint64 at)> hook);
void sideBySidePiece(qint64 at);
// Tests: runs each time a file read side by side parts from its class and starts or joins another,
// with the piece's offset.
void setPartedHook(std::function<void(qint64 at)> hook);
void partedSideBySide(qint64 at);
// Tests: makes every quick key the identical-file finder sorts candidates by alike, so that only its
// exact comparisons tell files apart.
void setQuickKeysCollide(bool collide);
bool quickKeysCollide();

} // namespace DupScan
