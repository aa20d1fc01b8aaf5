#pragma once
// Product words and version, joined where the windows and boxes need them.
#include <QString>

#include "core/Version.h"

namespace tovi {

inline const QString kVersion = QString::fromLatin1(kProgramVersion);
// Title of the main window: "Tovi Steganography 2.6.1".
inline QString MainTitle() { return QStringLiteral("Tovi Steganography ") + kVersion; }
// Title of the wizards' message boxes: "Tovi 2.6.1".
inline QString MsgTitle() { return QStringLiteral("Tovi ") + kVersion; }
// Title of the boxes the core code shows without a title of its own.
inline const QString kProgramName = QStringLiteral("Tovi Steganography");

}  // namespace tovi
