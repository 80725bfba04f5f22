#pragma once
// Our own answers to screen readers where Qt's read past a list that changed under them.

namespace Accessibility {
// Installs them for the whole program; once is enough, more calls do nothing. Needs the application
// object.
void install();
} // namespace Accessibility
