#pragma once
#include <QString>

namespace Platform {

// The Russian text for a system error number, as the file manager would word it.
QString systemErrorText(int code);

} // namespace Platform
