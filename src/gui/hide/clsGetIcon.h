#pragma once
// Small icon of a file as the desktop's icon theme shows it, for the hide
// wizard's file list.
#include <QIcon>
#include <QString>

namespace tovi {

class clsGetIcon {
public:
    // Blanks around the path are ignored; an empty path gives a null icon.
    QIcon SetIcon(const QString& strPath) const;
};

}  // namespace tovi
